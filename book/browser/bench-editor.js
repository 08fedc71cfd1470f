// The workbench's editor (Course.bench.editor): the lesson's listing turned
// into CodeMirror 5 (which the server serves from Debian's
// libjs-codemirror), the edit kept in the browser, one key a lesson, and
// the sources shown in the page with the printed lines tied to them.
//
// Line numbers in the workbench's answers are those of the source that was
// sent. Each source shown has a listing in the page: the lesson's own
// (#L1, #L2, ...), hidden while the editor stands in its place, and one
// hidden listing of each edited source sent. What lights a listing's line
// (a tie, a step: Course.ties's "light") lights the editor's line that it
// has become since, as CodeMirror's line handles follow each line through
// later edits.
(function () {
  "use strict";

  var Course = window.Course;
  var api = Course.bench.api;
  var CODEMIRROR = ["lib/codemirror.js", "mode/clike/clike.js", "addon/edit/matchbrackets.js",
    "addon/edit/closebrackets.js", "addon/comment/comment.js", "addon/selection/active-line.js"];
  // The editor's class for each light of Course.ties.
  var LIGHTS = {lit: "bench-lit", pinned: "bench-pinned", step: "bench-step-now"};
  var wide = window.matchMedia ? window.matchMedia("(min-width: 62rem)") : {matches: true};

  var lesson = null;       // the lesson's name
  var hooks = null;        // what the controls do: changed(), build(), say(text, kind)
  var listing = null;      // the page's listing of the lesson, pre.src
  var lessonText = null;   // the lesson's source on disk
  var editor = null;       // the CodeMirror editor, once opened
  var ready = null;        // a promise of CodeMirror, loaded
  var listings = [];       // the listings of sources shown (the lesson's first)
  var store = null;        // the key of the edit kept

  function make(tag, cls, text) {
    var element = document.createElement(tag);
    if (cls) { element.className = cls; }
    if (text !== undefined) { element.textContent = text; }
    return element;
  }

  // ------------------------------------------------------------ listings

  // A listing of a source shown in the page: its lines (line(n)) and the
  // editor's line handle of each (handles), where the editor holds it.
  function Listing(element, text, handles) {
    this.element = element;
    this.text = text;
    this.handles = handles;
  }

  Listing.prototype.line = function (n) {
    return this.element.querySelector('[data-n="' + n + '"]');
  };

  // The editor's line number now of the listing's line n; null when the
  // editor does not hold it (any more).
  Listing.prototype.at = function (n) {
    var handle = editor && this.handles[n - 1];
    return handle ? editor.getLineNumber(handle) : null;
  };

  // The listing of text: the lesson's own, or a hidden one made here, whose
  // lines the editor now holds.
  function listingOf(text) {
    var known = listings.filter(function (one) { return one.text === text; })[0];
    if (known) {
      return known;
    }
    var element = make("pre", "bench-listing");
    element.hidden = true;
    text.replace(/\n$/, "").split("\n").forEach(function (line, i) {
      var span = element.appendChild(make("span", "bl", line));
      span.setAttribute("data-n", String(i + 1));
    });
    listing.parentNode.appendChild(element);
    var made = new Listing(element, text, editor && editor.getValue() === text ? lineHandles() : []);
    listings.push(made);
    // The listings of sources no longer shown go.
    while (listings.length > 4) {
      var old = listings.splice(1, 1)[0];
      old.element.parentNode.removeChild(old.element);
    }
    return made;
  }

  function lineHandles() {
    var handles = [];
    for (var i = 0; i < editor.lineCount(); i++) {
      handles.push(editor.getLineHandle(i));
    }
    return handles;
  }

  // What lights a listing's line lights the editor's line it has become.
  Course.ties.on("light", function (light) {
    var shown = listings.filter(function (one) { return one.element === light.listing; })[0];
    var at = shown ? shown.at(light.n) : null;
    if (at === null) {
      return;
    }
    if (light.on) {
      editor.addLineClass(at, "background", LIGHTS[light.state]);
    } else {
      editor.removeLineClass(at, "background", LIGHTS[light.state]);
    }
    if (light.on && (light.state === "pinned" || (light.state === "step" && wide.matches))) {
      reveal(at);
    }
  });

  // Scrolls the page so that the editor's line is in view.
  function reveal(n) {
    var box = editor.charCoords({line: n, ch: 0}, "window");
    if (box.top < 0 || box.bottom > window.innerHeight) {
      window.scrollBy(0, box.top - window.innerHeight / 3);
    }
  }

  // Ties a printed line to lines of a listing shown (Course.ties.tie):
  // pointing at, focusing or tapping it lights them, as the book's
  // transcripts light theirs. The lesson's own listing is the book's
  // (Course.source.tie); an edited source's lines are named in
  // data-built-src.
  function tieTo(shown, element, lines) {
    lines = lines.filter(function (n, i) { return n !== null && lines.indexOf(n) === i; });
    if (!lines.length) {
      return;
    }
    if (shown === listings[0]) {
      lines.forEach(function (n) { Course.source.tie(element, n); });
      return;
    }
    element.setAttribute("data-built-src", lines.join(" "));
    Course.ties.tie(element, lines, function (n) { return shown.line(n); });
  }

  // One console line of an answer (segments of kind out, err, kbd), as the
  // book's transcripts draw theirs, tied to the source lines that wrote it.
  function consoleLine(segments, shown) {
    var element = make("span", "tl");
    var printed = segments.filter(function (s) { return s.kind !== "kbd"; });
    var allErr = printed.length && printed.every(function (s) { return s.kind === "err"; });
    if (allErr) {
      element.setAttribute("data-stream", "stderr");
    }
    segments.forEach(function (s) {
      if (!s.text) {
        return;
      }
      if (s.kind === "kbd") {
        element.appendChild(make("kbd", "", s.text));
      } else if (s.kind === "err" && !allErr) {
        var err = element.appendChild(make("span", "", s.text));
        err.setAttribute("data-stream", "stderr");
      } else {
        element.appendChild(document.createTextNode(s.text));
      }
    });
    tieTo(shown, element, printed.map(function (s) { return s.src; }));
    return element;
  }

  // ------------------------------------------------------------ the editor

  function load(path) {
    return new Promise(function (resolve, reject) {
      var script = document.createElement("script");
      script.src = api.url("/codemirror/" + path);
      script.async = false;  // in the order given
      script.onload = resolve;
      script.onerror = function () { reject(new Error(path)); };
      document.head.appendChild(script);
    });
  }

  // A promise of CodeMirror, its scripts and style loaded once.
  function loadEditor() {
    if (!ready) {
      var style = document.createElement("link");
      style.rel = "stylesheet";
      style.href = api.url("/codemirror/lib/codemirror.css");
      document.head.insertBefore(style, document.head.querySelector('link[href="workbench.css"]'));
      ready = Promise.all(CODEMIRROR.map(load)).then(function () { return window.CodeMirror; }, function () {
        throw new api.Refusal("The editor needs CodeMirror, which the workbench serves from Debian's package " +
                              "libjs-codemirror (sudo apt-get install libjs-codemirror).");
      });
    }
    return ready;
  }

  // The edit kept for this lesson ({source, lesson, lines}), or null.
  function stored() {
    try {
      return JSON.parse(window.localStorage.getItem(store));
    } catch (error) {
      return null;
    }
  }

  // The edit, kept for this lesson: its text, and where each of the
  // lesson's lines stands in it, for the ties of the recorded sessions.
  function keep() {
    var text = editor.getValue();
    try {
      if (text === lessonText) {
        window.localStorage.removeItem(store);
      } else {
        window.localStorage.setItem(store, JSON.stringify({
          source: text, lesson: lessonText,
          lines: listings[0].handles.map(function (h) { return h ? editor.getLineNumber(h) : null; }),
        }));
      }
    } catch (error) {
      hooks.say("This browser keeps nothing for the page: your change lasts until the page is closed.", "note");
    }
    hooks.changed();
  }

  // A promise of the editor in the listing's place, holding text (at
  // first), where lessonLines (kept with the edit) say where the lesson's
  // lines stand.
  function open(text, lessonLines) {
    return loadEditor().then(function (CodeMirror) {
      if (editor) {
        return editor;
      }
      var host = make("div", "bench-editor");
      listing.parentNode.insertBefore(host, listing);
      function kept() { hooks.say("Your change is kept in this browser as you type.", "note"); }
      editor = CodeMirror(host, {
        value: text, mode: "text/x-c++src", theme: "book", lineNumbers: true, lineWrapping: true,
        indentUnit: 4, tabSize: 4, indentWithTabs: false, viewportMargin: Infinity,
        matchBrackets: true, autoCloseBrackets: true, styleActiveLine: true,
        screenReaderLabel: "The source of " + lesson + ", to change",
        extraKeys: {
          "Tab": function (cm) { cm.execCommand(cm.somethingSelected() ? "indentMore" : "insertSoftTab"); },
          "Shift-Tab": "indentLess",
          "Ctrl-/": "toggleComment", "Cmd-/": "toggleComment",
          "Ctrl-Enter": function () { hooks.build(); }, "Cmd-Enter": function () { hooks.build(); },
          "Ctrl-S": kept, "Cmd-S": kept,
          "Esc": function (cm) { cm.getInputField().blur(); },
        },
      });
      listing.hidden = true;
      // Where the lesson's lines stand in the text: each its own line when
      // the text is the lesson's, or as kept with the edit.
      listings[0].handles = (lessonLines || lineHandles().map(function (_, i) { return i; })).map(function (n) {
        return n === null || n >= editor.lineCount() ? null : editor.getLineHandle(n);
      });
      var timer = null;
      editor.on("changes", function () {
        clearTimeout(timer);
        timer = setTimeout(keep, 250);
        hooks.changed();
      });
      window.addEventListener("pagehide", function () { clearTimeout(timer); keep(); });
      hooks.opened();
      return editor;
    });
  }

  // The lesson's source on disk again, and nothing kept.
  function reset() {
    editor.setValue(lessonText);
    listings[0].handles = lineHandles();
    try {
      window.localStorage.removeItem(store);
    } catch (error) {
      // nothing was kept
    }
  }

  // The editor's cursor at the line (and column) of the source shown,
  // where that line stands now; false when it is no longer there.
  function goTo(line, column, shown) {
    return open(lessonText).then(function (cm) {
      var at = shown && shown.handles[line - 1] ? shown.at(line) : line - 1;
      if (at === null) {
        return false;
      }
      cm.focus();
      cm.setCursor({line: at, ch: Math.max(0, (column || 1) - 1)});
      reveal(at);
      return true;
    });
  }

  Course.bench.editor = {
    // Ties the editor to the page: the lesson's name, the listing it
    // replaces, and the controls' hooks: changed() (the text changed or
    // was kept), opened() (the editor is there), build() (Ctrl-Enter),
    // say(text, kind).
    init: function (name, element, given) {
      lesson = name;
      listing = element;
      hooks = given;
      store = "course-book/edit/" + name;
      listings.push(new Listing(listing, null, []));
    },
    // The lesson's source on disk, as the server read it.
    setLesson: function (text) {
      lessonText = text;
      listings[0].text = text;
    },
    load: loadEditor,
    open: open,
    reset: reset,
    stored: stored,
    goTo: goTo,
    cm: function () { return editor; },
    text: function () { return editor ? editor.getValue() : lessonText; },
    lesson: function () { return listings[0]; },
    listingOf: listingOf,
    consoleLine: consoleLine,
  };
})();
