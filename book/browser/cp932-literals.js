// The page's CP932 copy of a source: the rules, the copy and the line map of
// cmake/cp932/escape_literals.cmake (its header states them), so that a
// lesson edited in the page compiles to the bytes the tree's build gives.
// It follows the script step by step, on the source's UTF-8 bytes as the
// script reads them (its offsets and columns are bytes): each byte is one
// char of a string here, so that the script's patterns read the same.
// Needs cp932.js first; works in a page and in a Web Worker.
(function () {
  "use strict";

  var Course = self.Course;
  // The script's patterns, which name control characters.
  /* eslint-disable no-control-regex */
  var SPLICES = /\\\r?\n/g;
  var SPLICE = /\\\r?\n/y;
  var BLANK = /[ \t\x0b\x0c\r]+/y;
  var DIRECTIVE = /#[ \t]*(include|include_next|import|line|embed)[ \t]*[0-9]*[ \t]*("[^"\n]*"|<[^>\n]*>)?/y;
  var WORD = /[A-Za-z_][A-Za-z0-9_]*/y;
  var NUMBER = /\.?[0-9]([eEpP][-+]|'[0-9A-Za-z_]|[0-9A-Za-z_.])*/y;
  var OTHER = /[^"'/A-Za-z0-9_.#\n \t\x0b\x0c\r]+/y;
  var DELIMITER = /[^ ()\\\t\n\x01-\x08\x0b-\x1f]*\(/y;
  var RAW_PLAIN = /[\t -~\n\x01-\x08\x0b-\x1f]+/y;
  var RAW_OTHER = /[^\t -~\n\x01-\x08\x0b-\x1f]+/y;
  var RUN = {"\"": /[^\\\n"]+/y, "'": /[^\\\n']+/y};
  var PLAIN = /[\t -~]+/y;
  var NOT_PLAIN = /[^\t -~]+/y;
  var CONTROL = /[\x01-\x08\x0b-\x1f]/;  // not tab, line feed or DEL, as the script's
  /* eslint-enable no-control-regex */
  var JOINED = "this string is joined to one with a u8, u, U or L prefix, which would decide its encoding: " +
    "give it the same prefix or keep them apart";

  // What pattern (sticky) matches at index of string, or "".
  function matchAt(pattern, string, index) {
    pattern.lastIndex = index;
    var match = pattern.exec(string);
    return match ? match[0] : "";
  }

  function hex(byte) {
    return (byte < 16 ? "0" : "") + byte.toString(16);
  }

  function toBytes(text) {
    var bytes = new TextEncoder().encode(text);
    var parts = [];
    for (var at = 0; at < bytes.length; at += 8192) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(at, at + 8192)));
    }
    return parts.join("");
  }

  function fromBytes(string) {
    var bytes = new Uint8Array(string.length);
    for (var at = 0; at < string.length; at++) {
      bytes[at] = string.charCodeAt(at);
    }
    return new TextDecoder("utf-8").decode(bytes);
  }

  // The place after piece, from place ({line, column}).
  function advance(place, piece) {
    var last = piece.lastIndexOf("\n");
    if (last === -1) {
      place.column += piece.length;
    } else {
      place.line += piece.split("\n").length - 1;
      place.column = piece.length - last;
    }
  }

  function Refusal(line, column, message) {
    this.error = {line: line, column: column, message: message};
  }

  // {copy, map} for text, the source named name, or {error: {line, column,
  // message}} where the script refuses it (column: in bytes, as the map's).
  function escapeLiterals(text, name) {
    // The script's file(READ) drops a carriage return at each line's end.
    var original = toBytes(text.replace(/\r(?=\n|$)/g, ""));
    if (original.slice(0, 3) === "\xef\xbb\xbf") {
      original = original.slice(3);
    }
    var map = [["same", 2, 1, 1, 1]];
    var mapCopy = {line: 2, column: 1};
    var mapSource = {line: 1, column: 1};

    // `source` as the compiler reads it, without its line continuations;
    // spliceAt: where in it each was, spliceLength: its length.
    var source = "";
    var spliceAt = [];
    var spliceLength = [];
    var last = 0;
    var found;
    SPLICES.lastIndex = 0;
    while ((found = SPLICES.exec(original))) {
      source += original.slice(last, found.index);
      spliceAt.push(source.length);
      spliceLength.push(found[0].length);
      last = found.index + found[0].length;
    }
    source += original.slice(last);
    var length = source.length;

    var copy = [];
    var copiedTo = 0;  // in `original`

    // The offset in `original` of offset in `source`; a continuation just
    // there is counted only after a splice (the start of a replaced piece).
    function inOriginal(offset, afterSplice) {
      var result = offset;
      spliceAt.forEach(function (at, i) {
        if (at < offset || (afterSplice && at === offset)) {
          result += spliceLength[i];
        }
      });
      return result;
    }

    function refuse(offset, message) {
      var before = original.slice(0, inOriginal(offset, true));
      var lineStart = before.lastIndexOf("\n") + 1;
      throw new Refusal(before.split("\n").length, before.length - lineStart + 1, message);
    }

    // The characters from..to of `source` become `by` in the copy: lead
    // bytes, then each character's escapes (sizes, for widths of the
    // source's bytes), then the rest; a continuation between two of them
    // stays, between before and after.
    function replace(from, to, by, lead, sizes, widths, before, after) {
      var start = inOriginal(from, true);
      var end = inOriginal(to, false);
      var piece = original.slice(copiedTo, start);
      advance(mapCopy, piece);
      advance(mapSource, piece);
      var copyAt = {line: mapCopy.line, column: mapCopy.column};
      var sourceAt = {line: mapSource.line, column: mapSource.column};
      var written = "";
      var used = 0;
      var at = start;
      var step = lead;
      widths.forEach(function (width, i) {
        var splice;
        while ((splice = matchAt(SPLICE, original, at)) !== "") {
          var kept = before + splice + after;
          written += kept;
          advance(copyAt, kept);
          advance(sourceAt, splice);
          at += splice.length;
        }
        map.push(["escape", copyAt.line, copyAt.column, sourceAt.line, sourceAt.column]);
        var size = step + sizes[i];
        written += by.substr(used, size);
        used += size;
        copyAt.column += size;
        sourceAt.column += width;
        at += width;
        step = 0;
      });
      var rest = by.slice(used);
      written += rest;
      advance(copyAt, rest);
      map.push(["same", copyAt.line, copyAt.column, sourceAt.line, sourceAt.column]);
      mapCopy = copyAt;
      mapSource = sourceAt;
      copy.push(piece, written);
      copiedTo = end;
    }

    // The \x escapes of the UTF-8 characters chars, at offset of `source`.
    function escapes(offset, chars) {
      var result = {text: "", count: 0, sizes: [], widths: []};
      for (var at = 0; at < chars.length;) {
        var lead = chars.charCodeAt(at);
        var width = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
        if (!width) {
          refuse(offset, "the source is not UTF-8 here");
        }
        var utf8 = chars.substr(at, width);
        var code = lead & (0xff >> (width + 1));
        for (var k = 1; k < utf8.length; k++) {
          code = (code << 6) | (utf8.charCodeAt(k) & 0x3f);
        }
        var character = String.fromCodePoint(code);
        var form = Course.cp932.encode(character);
        if (form.length === 1 && form[0] === 0x3f) {  // "?": none
          var bytes = Array.prototype.map.call(utf8, function (c) { return hex(c.charCodeAt(0)); }).join("");
          refuse(offset, "the character " + character + " (UTF-8 " + bytes + ") has no CP932 form");
        }
        var escaped = Array.prototype.map.call(form, function (b) { return "\\x" + hex(b); }).join("");
        result.text += escaped;
        result.count += form.length;
        result.sizes.push(escaped.length);
        result.widths.push(width);
        offset += width;
        at += width;
      }
      return result;
    }

    // The string or char literal whose quote is at start: {end} (after its
    // closing quote, -1 when the line ends first) and {changed}; with
    // rewrite, its non-ASCII characters are replaced in the copy.
    function scanLiteral(start, quote, rewrite) {
      var at = start + 1;
      var result = {end: -1, changed: false};
      var chars = 0;  // of a char literal
      var wide = false;  // one of them is more than one CP932 byte
      while (at < length) {
        var run = matchAt(RUN[quote], source, at);
        while (run !== "") {
          var plain = matchAt(PLAIN, run, 0);
          if (quote === "'") {
            chars += plain.length;
          }
          at += plain.length;
          run = run.slice(plain.length);
          var other = matchAt(NOT_PLAIN, run, 0);
          if (other === "") {
            break;
          }
          if (other.charCodeAt(0) < 0x80 || !rewrite) {
            chars += 1;
            at += 1;
            run = run.slice(1);
            continue;
          }
          var control = other.search(CONTROL);
          if (control !== -1) {
            other = other.slice(0, control);
          }
          var escaped = escapes(at, other);
          chars += escaped.count;
          if (quote === "'" && escaped.count !== 1) {
            wide = true;
          }
          var end = at + other.length;
          var text = escaped.text;
          if (/[0-9A-Fa-f]/.test(source.charAt(end))) {  // it would belong to the last escape
            text += "\"\"";
          }
          replace(at, end, text, 0, escaped.sizes, escaped.widths, "", "");
          result.changed = true;
          at = end;
          run = run.slice(other.length);
        }
        var c = source.charAt(at);
        if (c === "\\") {
          if (rewrite && source.charCodeAt(at + 1) >= 0x80) {
            refuse(at, "a backslash before a non-ASCII character is no escape sequence");
          }
          chars += 1;
          at += 2;
        } else if (c === quote) {
          result.end = at + 1;
          break;
        } else {
          break;  // the line ends before the literal does
        }
      }
      if (result.end > -1 && quote === "'" && result.changed && (wide || chars > 1)) {
        refuse(start, "a char literal holds one byte, and its CP932 form has more: write it in a string");
      }
      return result;
    }

    // R"delimiter( ... )delimiter" at `at` (its quote): {end, changed}; the
    // pieces of an ordinary one with non-ASCII characters are taken out into
    // escaped literals of their own.
    function scanRaw(at, prefix, ordinary) {
      var open = at + 1;
      var delimiter = matchAt(DELIMITER, source, open);
      if (delimiter === "") {
        refuse(at, "a raw string literal without its opening parenthesis");
      }
      delimiter = delimiter.slice(0, -1);
      var content = open + delimiter.length + 1;
      var close = source.indexOf(")" + delimiter + "\"", content);
      if (close === -1) {
        refuse(at, "a raw string literal that does not end");
      }
      var body = source.slice(content, close);
      var result = {end: close + delimiter.length + 2, changed: false};
      var offset = content;
      var index = 0;  // in body
      var reopen = "\" " + prefix + "\"" + delimiter + "(";
      var reclose = ")" + delimiter + "\" \"";
      while (ordinary) {
        var plain = matchAt(RAW_PLAIN, body, index);
        offset += plain.length;
        index += plain.length;
        if (index === body.length) {
          break;
        }
        var other = matchAt(RAW_OTHER, body, index);
        var escaped = escapes(offset, other);
        var end = offset + other.length;
        replace(offset, end, reclose + escaped.text + reopen, reclose.length, escaped.sizes, escaped.widths,
          reopen, reclose);
        result.changed = true;
        offset = end;
        index += other.length;
      }
      return result;
    }

    try {
      var at = 0;
      var lineStart = true;  // only white space so far on this line
      var joined = false;  // only white space and comments since the last string literal
      var chainPrefixed = false;  // the joined string literals include one with a prefix
      var chainRewritten = -1;  // a rewritten one among them, or -1
      while (at < length) {
        var c = source.charAt(at);
        if (c === "\n") {
          at += 1;
          lineStart = true;
          continue;
        }
        var blank = matchAt(BLANK, source, at);
        if (blank !== "") {
          at += blank.length;
          continue;
        }
        var two = source.substr(at, 2);
        if (two === "//") {
          var lineEnd = source.indexOf("\n", at);
          if (lineEnd === -1) {
            break;
          }
          at = lineEnd;
          continue;
        } else if (two === "/*") {
          var commentEnd = source.indexOf("*/", at);  // from the "/*" on, as the script looks
          if (commentEnd === -1) {
            refuse(at, "a comment that does not end");
          }
          at = commentEnd + 2;
          continue;
        }

        var wasLineStart = lineStart;
        lineStart = false;
        var wasJoined = joined;
        joined = false;
        if (c === "#" && wasLineStart) {
          var directive = matchAt(DIRECTIVE, source, at);
          if (directive !== "") {
            at += directive.length;
            continue;
          }
        }

        var prefix = "";
        var quote = "";
        var word = matchAt(WORD, source, at);
        if (word !== "") {
          var after = source.charAt(at + word.length);
          if (/^(u8|u|U|L)?R$/.test(word) && after === "\"") {
            prefix = word;
            quote = "R";
          } else if (/^(u8|u|U|L)$/.test(word) && (after === "\"" || after === "'")) {
            prefix = word;
            quote = after;
          } else {
            at += word.length;
            continue;
          }
          at += word.length;
        } else if (c === "\"" || c === "'") {
          quote = c;
        } else {
          var token = matchAt(NUMBER, source, at) || matchAt(OTHER, source, at);
          at += token.length || 1;
          continue;
        }

        var ordinary = prefix === "" || prefix === "R";
        var literal;
        if (quote === "R") {
          literal = scanRaw(at, prefix, ordinary);
        } else {
          // A lone quote, as in #error don't, is no literal.
          literal = scanLiteral(at, quote, false);
          if (literal.end === -1) {
            at += 1;
            continue;
          }
          if (ordinary) {
            literal = scanLiteral(at, quote, true);
          }
        }
        var start = at;
        at = literal.end;
        at += matchAt(WORD, source, at).length;  // a user-defined literal's suffix

        if (quote !== "'") {
          if (!wasJoined) {
            chainPrefixed = false;
            chainRewritten = -1;
          }
          if (!ordinary) {
            chainPrefixed = true;
          } else if (literal.changed) {
            chainRewritten = start;
          }
          if (chainPrefixed && chainRewritten > -1) {
            refuse(chainRewritten, JOINED);
          }
          joined = true;
        }
      }
    } catch (error) {
      if (error instanceof Refusal) {
        return {error: error.error};
      }
      throw error;
    }

    copy.push(original.slice(copiedTo));
    var shown = name.replace(/\\/g, "\\\\").replace(/"/g, "\\\"");
    return {copy: "#line 1 \"" + shown + "\"\n" + fromBytes(copy.join("")), map: map};
  }

  Course.cp932.escapeLiterals = escapeLiterals;
})();
