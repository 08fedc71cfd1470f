// What the learner types, as the CP932 bytes the lessons read. The browser
// decodes Shift_JIS (TextDecoder("shift_jis"), which is CP932) but has no
// encoder for it, so the encoder is that decoder reversed: every double-byte
// code is decoded once, in ascending order, and the first code of each
// character is its form. That is the form glibc's iconv gives (the book's
// build and the relay of ./run use it), once two things are set right:
// - lead bytes ED and EE, which hold NEC's copies of IBM's characters, are
//   skipped: the encoder writes those characters with IBM's codes (FA-FC);
// - glibc also takes nine characters that the decoder never gives, each for
//   the code of a look-alike (¥ for 5C, the backslash; 〜 for 8160, ～).
// A character that CP932 lacks is sent as "?", as the relay sends it.
(function () {
  "use strict";

  var ONE_WAY = {
    "\u00a2": [0x81, 0x91],  // ¢
    "\u00a3": [0x81, 0x92],  // £
    "\u00a5": [0x5c],        // ¥
    "\u00ac": [0x81, 0xca],  // ¬
    "\u2014": [0x81, 0x5c],  // —
    "\u2016": [0x81, 0x61],  // ‖
    "\u203e": [0x7e],        // ‾
    "\u2212": [0x81, 0x7c],  // −
    "\u301c": [0x81, 0x60],  // 〜
  };
  var QUESTION = 0x3f;
  var forms = null;  // character -> [bytes], made the first time one is needed

  function lead(byte) {
    return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
  }

  function makeForms() {
    var table = new Map();
    Object.keys(ONE_WAY).forEach(function (ch) { table.set(ch, ONE_WAY[ch]); });
    for (var single = 0xa1; single <= 0xdf; single++) {  // half-width katakana
      table.set(String.fromCharCode(0xff61 + single - 0xa1), [single]);
    }
    // Every lead and trail byte, each pair followed by a line end: the
    // decoder gives one character or U+FFFD for a pair, and never takes the
    // line end into it, so the parts between line ends are the pairs in order.
    var pairs = [];
    var codes = [];
    for (var first = 0x81; first <= 0xfc; first++) {
      if (!lead(first) || first === 0xed || first === 0xee) {
        continue;
      }
      for (var second = 0x40; second <= 0xfc; second++) {
        if (second === 0x7f) {
          continue;
        }
        pairs.push(first, second, 0x0a);
        codes.push([first, second]);
      }
    }
    var parts = new TextDecoder("shift_jis").decode(new Uint8Array(pairs)).split("\n");
    codes.forEach(function (code, i) {
      var ch = parts[i];
      if (ch.length === 1 && ch !== "\ufffd" && !table.has(ch)) {
        table.set(ch, code);
      }
    });
    return table;
  }

  // The CP932 bytes of text.
  function encode(text) {
    var bytes = [];
    for (var ch of text) {
      var code = ch.codePointAt(0);
      if (code < 0x80) {
        bytes.push(code);
        continue;
      }
      forms = forms || makeForms();
      var form = forms.get(ch);
      if (form) {
        bytes.push.apply(bytes, form);
      } else {
        bytes.push(QUESTION);
      }
    }
    return new Uint8Array(bytes);
  }

  // In a Web Worker, where the page's course.js is not, too.
  self.Course = self.Course || {};
  self.Course.cp932 = {encode: encode};
})();
