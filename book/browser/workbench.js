// The workbench in a lesson's page, where the page is served by the
// workbench's server (./run book; workbench/, its API in
// workbench/schema/api.json): the lesson's listing turned into an editor
// (CodeMirror 5, which the server serves from Debian's libjs-codemirror),
// the edit built by the server for the page and for the machine and run in
// the "Run it here" pane (Course.pane.runModule), a run in the pane
// recorded again natively under gdb and stepped through (Course.steps.attach),
// and each recorded session typed again into the edit and compared with its
// recording. The edit is kept in the browser, one key a lesson, until
// "Reset to the lesson". A page opened from disk keeps the controls
// disabled, with the sentence that says how to start the workbench.
//
// Line numbers in the workbench's answers are those of the source that was
// sent. Each source shown has a listing in the page: the lesson's own
// (#L1, #L2, ...), hidden while the editor stands in its place, and one
// hidden listing of each edited source sent. What lights a listing's line
// (a tie, a step) lights the editor's line that it has become since, as
// CodeMirror's line handles follow each line through later edits.
(function () {
  "use strict";

  var Course = window.Course;
  var root = document.querySelector("[data-bench]");
  if (!root) {
    return;
  }
  var lesson = root.getAttribute("data-lesson");
  var message = root.querySelector(".bench-message");
  var diagnosticsView = root.querySelector("[data-diagnostics]");
  var listing = document.querySelector("pre.src");
  var compareView = document.querySelector("[data-compare]");
  var runView = document.querySelector("[data-bench-run]");
  var paneView = document.querySelector("[data-live]");
  var buttons = {};
  ["edit", "build", "step", "compare", "reset"].forEach(function (name) {
    buttons[name] = root.querySelector(".bench-" + name);
  });
  var STORE = "course-book/edit/" + lesson;
  var CODEMIRROR = ["lib/codemirror.js", "mode/clike/clike.js", "addon/edit/matchbrackets.js",
    "addon/edit/closebrackets.js", "addon/comment/comment.js", "addon/selection/active-line.js"];
  var MIRRORED = ["lit", "pinned", "step-now"];
  var wide = window.matchMedia ? window.matchMedia("(min-width: 62rem)") : {matches: true};

  var api = null;          // the API's schema
  var info = null;         // GET /api/workbench: what it can do, its limits
  var lessonText = null;   // the lesson's source on disk
  var webMissing = null;   // the Debian packages the page's build lacks
  var editor = null;       // the CodeMirror editor, once Edit is pressed
  var editorReady = null;  // a promise of CodeMirror, loaded
  var busy = false;        // a request is under way
  var running = null;      // the source of the module given to the pane
  var lastRun = null;      // the last run in the pane that ended: {source, typed, eof, status}
  var listings = [];       // the listings of sources shown (the lesson's first)
  var stepped = null;      // the step-through of the learner's own run
  var marks = [];          // the editor's marks of the last diagnostics
  var lastSent = null;     // the source of the last request, whose lines a refusal's build names

  function make(tag, cls, text) {
    var element = document.createElement(tag);
    if (cls) { element.className = cls; }
    if (text !== undefined) { element.textContent = text; }
    return element;
  }

  function say(text, kind) {
    message.textContent = text;
    message.setAttribute("data-kind", kind || "");
  }

  // ------------------------------------------------------------ the server

  function Refusal(text, answer) {
    this.message = text;
    this.answer = answer;
  }

  // The answer's failures against the API's message name; the steps of a
  // run against the book's step format, which the API names by reference.
  function failures(data, name) {
    var defs = Object.assign({}, api.$defs, {steps: {type: "object"}});
    var found = Course.check(data, {$defs: defs, $ref: "#/$defs/" + name});
    if (!found.length && name === "stepsAnswer") {
      found = Course.steps.check(data.steps);
    }
    return found;
  }

  // A promise of the answer to a request, checked against the API; a
  // refusal carries the server's sentence. An API path is the workbench's
  // from its folder, where the page is: taken relative to the page.
  function request(path, body, name) {
    var options = {credentials: "same-origin", cache: "no-store"};
    if (body !== undefined) {
      options.method = "POST";
      options.headers = {"Content-Type": "application/json"};
      options.body = JSON.stringify(body);
    }
    return fetch(path.replace(/^\//, ""), options).catch(function () {
      throw new Refusal("The workbench does not answer: it may have been stopped. Start it again with " +
                        "./run book and open the address it prints.");
    }).then(function (response) {
      return response.json().catch(function () { return null; }).then(function (data) {
        if (!response.ok) {
          var refused = data && api && !failures(data, "error").length ? data.error
            : "The workbench answered " + response.status + ".";
          throw new Refusal(refused, data);
        }
        var wrong = name && api ? failures(data, name) : [];
        if (wrong.length) {
          throw new Refusal("The workbench's answer does not fit its API: " + wrong.slice(0, 3).join("; "));
        }
        return data;
      });
    });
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
    observer.observe(element, {attributes: true, attributeFilter: ["class"], subtree: true});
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
  var observer = new MutationObserver(function (changes) {
    if (!editor) {
      return;
    }
    changes.forEach(function (change) {
      var line = change.target;
      var shown = listings.filter(function (one) { return one.element.contains(line); })[0];
      var handle = shown && shown.handles[Number(line.getAttribute("data-n")) - 1];
      if (!handle || editor.getLineNumber(handle) === null) {
        return;
      }
      MIRRORED.forEach(function (cls) {
        if (line.classList.contains(cls)) {
          editor.addLineClass(handle, "background", "bench-" + cls);
        } else {
          editor.removeLineClass(handle, "background", "bench-" + cls);
        }
      });
      if (line.classList.contains("pinned") || (line.classList.contains("step-now") && wide.matches)) {
        reveal(editor.getLineNumber(handle));
      }
    });
  });

  // Scrolls the page so that the editor's line is in view.
  function reveal(n) {
    var box = editor.charCoords({line: n, ch: 0}, "window");
    if (box.top < 0 || box.bottom > window.innerHeight) {
      window.scrollBy(0, box.top - window.innerHeight / 3);
    }
  }

  // Ties a printed line to lines of a listing: pointing at, focusing or
  // tapping it lights them, as the book's transcripts light theirs. The
  // lesson's own listing is the book's (Course.source.tie).
  var pinned = null;
  function tie(element, lines, shown) {
    lines = lines.filter(function (n, i) { return n !== null && lines.indexOf(n) === i; });
    if (!lines.length) {
      return;
    }
    if (shown === listings[0]) {
      lines.forEach(function (n) { Course.source.tie(element, n); });
      return;
    }
    element.setAttribute("data-built-src", lines.join(" "));
    element.setAttribute("tabindex", "0");
    function light(cls, on) {
      element.classList.toggle(cls, on);
      lines.forEach(function (n) {
        var line = shown.line(n);
        if (line) { line.classList.toggle(cls, on); }
      });
    }
    function pin() {
      var again = pinned && pinned.element === element;
      if (pinned) {
        pinned.light("pinned", false);
        pinned = null;
      }
      if (!again) {
        pinned = {element: element, light: light};
        light("pinned", true);
      }
    }
    element.addEventListener("mouseenter", function () { light("lit", true); });
    element.addEventListener("mouseleave", function () { light("lit", false); });
    element.addEventListener("focus", function () { light("lit", true); });
    element.addEventListener("blur", function () { light("lit", false); });
    element.addEventListener("click", function (event) { event.stopPropagation(); pin(); });
    element.addEventListener("keydown", function (event) {
      if (event.key === "Enter" || event.key === " ") { event.preventDefault(); pin(); }
    });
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
    tie(element, printed.map(function (s) { return s.src; }), shown);
    return element;
  }

  // ------------------------------------------------------------ the editor

  function load(path) {
    return new Promise(function (resolve, reject) {
      var script = document.createElement("script");
      script.src = "codemirror/" + path;
      script.async = false;  // in the order given
      script.onload = resolve;
      script.onerror = function () { reject(new Error(path)); };
      document.head.appendChild(script);
    });
  }

  function loadEditor() {
    if (!editorReady) {
      var style = document.createElement("link");
      style.rel = "stylesheet";
      style.href = "codemirror/lib/codemirror.css";
      document.head.insertBefore(style, document.head.querySelector('link[href="workbench.css"]'));
      editorReady = Promise.all(CODEMIRROR.map(load)).then(function () { return window.CodeMirror; }, function () {
        throw new Refusal("The editor needs CodeMirror, which the workbench serves from Debian's package " +
                          "libjs-codemirror (sudo apt-get install libjs-codemirror).");
      });
    }
    return editorReady;
  }

  function stored() {
    try {
      return JSON.parse(window.localStorage.getItem(STORE));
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
        window.localStorage.removeItem(STORE);
      } else {
        window.localStorage.setItem(STORE, JSON.stringify({
          source: text, lesson: lessonText,
          lines: listings[0].handles.map(function (h) { return h ? editor.getLineNumber(h) : null; }),
        }));
      }
    } catch (error) {
      say("This browser keeps nothing for the page: your change lasts until the page is closed.", "note");
    }
    draw();
  }

  function openEditor(text, lessonLines) {
    return loadEditor().then(function (CodeMirror) {
      if (editor) {
        return editor;
      }
      var host = make("div", "bench-editor");
      listing.parentNode.insertBefore(host, listing);
      editor = CodeMirror(host, {
        value: text, mode: "text/x-c++src", theme: "book", lineNumbers: true, lineWrapping: true,
        indentUnit: 4, tabSize: 4, indentWithTabs: false, viewportMargin: Infinity,
        matchBrackets: true, autoCloseBrackets: true, styleActiveLine: true,
        screenReaderLabel: "The source of " + lesson + ", to change",
        extraKeys: {
          "Tab": function (cm) { cm.execCommand(cm.somethingSelected() ? "indentMore" : "insertSoftTab"); },
          "Shift-Tab": "indentLess",
          "Ctrl-/": "toggleComment", "Cmd-/": "toggleComment",
          "Ctrl-Enter": function () { build(); }, "Cmd-Enter": function () { build(); },
          "Ctrl-S": function () { say("Your change is kept in this browser as you type.", "note"); },
          "Cmd-S": function () { say("Your change is kept in this browser as you type.", "note"); },
          "Esc": function (cm) { cm.getInputField().blur(); },
        },
      });
      listing.hidden = true;
      root.classList.add("editing");
      // Where the lesson's lines stand in the text: each its own line when
      // the text is the lesson's, or as kept with the edit.
      listings[0].handles = (lessonLines || lineHandles().map(function (_, i) { return i; })).map(function (n) {
        return n === null || n >= editor.lineCount() ? null : editor.getLineHandle(n);
      });
      var timer = null;
      editor.on("changes", function () {
        clearTimeout(timer);
        timer = setTimeout(keep, 250);
        draw();
      });
      window.addEventListener("pagehide", function () { clearTimeout(timer); keep(); });
      buttons.edit.textContent = "Editing";
      return editor;
    });
  }

  function edit() {
    openEditor(lessonText).then(function (cm) {
      cm.focus();
      say("Change the lesson here: Tab indents, Shift-Tab takes it back, Ctrl-/ makes a line a comment, " +
          "Ctrl-Enter builds and runs, Esc leaves the editor. Your change is kept in this browser.", "note");
    }).catch(failed);
  }

  function reset() {
    if (!editor) {
      return;
    }
    editor.setValue(lessonText);
    listings[0].handles = lineHandles();
    try {
      window.localStorage.removeItem(STORE);
    } catch (error) {
      // nothing was kept
    }
    showDiagnostics([]);
    say("The lesson's own source again, as it is on disk.", "note");
    draw();
  }

  function currentText() {
    return editor ? editor.getValue() : lessonText;
  }

  // The text's size in bytes of UTF-8, as the server counts it.
  function tooLarge(text) {
    var bytes = new TextEncoder().encode(text).length;
    var most = info.limits.source_bytes;
    if (bytes <= most) {
      return false;
    }
    say("Your source is " + bytes + " bytes; the workbench builds at most " + most + " (" + (most >> 10) +
        " KiB). Make it shorter, or reset it to the lesson.", "error");
    return true;
  }

  // ------------------------------------------------------------ diagnostics

  function showDiagnostics(found, shown) {
    marks.forEach(function (mark) { mark.clear(); });
    marks = [];
    if (editor) {
      for (var i = 0; i < editor.lineCount(); i++) {
        editor.removeLineClass(i, "background", "bench-error-line");
        editor.removeLineClass(i, "background", "bench-warning-line");
      }
    }
    diagnosticsView.textContent = "";
    diagnosticsView.hidden = !found.length;
    found.forEach(function (d) {
      var item = diagnosticsView.appendChild(make("li"));
      item.setAttribute("data-severity", d.severity);
      var where = d.line ? "Line " + d.line + (d.column ? ", column " + d.column : "") + ": " : "";
      var text = (d.file ? "In " + d.file + ": " : "") + d.severity + ": " + d.text;
      if (!d.line) {
        item.textContent = text;
        return;
      }
      item.setAttribute("data-line", String(d.line));
      var button = item.appendChild(make("button", "bench-goto", where + text));
      button.type = "button";
      button.addEventListener("click", function () { goTo(d.line, d.column, shown); });
      var handle = shown && shown.handles[d.line - 1];
      if (editor && handle && d.severity !== "note") {
        editor.addLineClass(handle, "background", "bench-" + d.severity + "-line");
        var at = editor.getLineNumber(handle);
        var column = Math.max(0, (d.column || 1) - 1);
        marks.push(editor.markText({line: at, ch: column}, {line: at, ch: column + 1},
          {className: "bench-" + d.severity + "-at"}));
      }
    });
  }

  // The editor's cursor at the line (and column) of the source that was
  // built, where that line stands now.
  function goTo(line, column, shown) {
    openEditor(lessonText).then(function (cm) {
      var handle = shown && shown.handles[line - 1];
      var at = handle ? cm.getLineNumber(handle) : line - 1;
      if (at === null) {
        say("Line " + line + " of the source that was built is no longer there.", "note");
        return;
      }
      cm.focus();
      cm.setCursor({line: at, ch: Math.max(0, (column || 1) - 1)});
      reveal(at);
    });
  }

  // ------------------------------------------------------------ build and run

  function withBusy(text, work) {
    busy = true;
    root.setAttribute("data-state", "busy");
    say(text, "busy");
    draw();
    return work().catch(failed).then(function () {
      busy = false;
      root.setAttribute("data-state", "ready");
      draw();
    });
  }

  function failed(error) {
    if (error instanceof Refusal) {
      if (error.answer && error.answer.build) {
        showBuild(error.answer.build, listingOf(lastSent));
      }
      say(error.message, "error");
    } else {
      say("The workbench's page failed: " + error, "error");
    }
  }

  // What a build says, and the listing its line numbers are of.
  function showBuild(answer, shown) {
    var native = answer.native;
    var web = answer.web;
    var found = native.diagnostics;
    if (native.ok && web && !web.ok && !web.missing) {
      found = web.diagnostics;
    }
    showDiagnostics(found, shown);
    var errors = found.filter(function (d) { return d.severity === "error"; }).length;
    var failedPart = !native.ok ? native : web && !web.ok && !web.missing ? web : null;
    if (failedPart) {
      return failedPart.message || (errors === 1 ? "It does not build: 1 error, listed below the buttons."
        : "It does not build: " + errors + " errors, listed below the buttons.");
    }
    return null;
  }

  // The text to send, where nothing else is under way and it is not too
  // large; null otherwise.
  function toSend(text) {
    if (busy || !info || tooLarge(text)) {
      return null;
    }
    lastSent = text;
    return text;
  }

  function build() {
    var text = toSend(currentText());
    if (text === null) {
      return;
    }
    var started = performance.now();
    withBusy("Building your change for this page and for this machine\u2026", function () {
      return request("/api/build", {lesson: lesson, source: text}, "buildAnswer").then(function (answer) {
        var shown = listingOf(text);
        var wrong = showBuild(answer, shown);
        if (wrong) {
          say(wrong, "error");
          return null;
        }
        if (!answer.web || !answer.web.ok) {
          say("Built for this machine in " + answer.native.seconds.toFixed(1) + " s; it cannot run in this page: " +
              (answer.web ? answer.web.message : "the page's build is missing") +
              " Compare with the lesson still types the recorded sessions into it.", "note");
          return null;
        }
        return fetch(answer.web.module.replace(/^\//, ""), {credentials: "same-origin"}).then(function (response) {
          if (!response.ok) {
            throw new Refusal("The built module could not be fetched (" + response.status + "); build again.");
          }
          return response.arrayBuffer();
        }).then(function (bytes) {
          running = text;
          watchFirstOutput(started);
          Course.pane.runModule(bytes);
          var seconds = ((performance.now() - started) / 1000).toFixed(1);
          var warnings = answer.native.diagnostics.length ? " The compiler's words are below the buttons." : "";
          say("Built in " + seconds + " s, and running in the pane \u201cRun it here\u201d." + warnings, "done");
          if (!wide.matches && paneView && paneView.getBoundingClientRect().top > window.innerHeight) {
            paneView.scrollIntoView({block: "start"});
          }
        });
      });
    });
  }

  // The time from Build to the first output of the build's run, for the
  // book's figures (performance.measure "bench-build-to-output").
  function watchFirstOutput(started) {
    var view = paneView.querySelector(".live-console");
    var seen = new MutationObserver(function () {
      if (view.textContent) {
        seen.disconnect();
        performance.measure("bench-build-to-output", {start: started, end: performance.now()});
      }
    });
    seen.observe(view, {childList: true, characterData: true, subtree: true});
  }

  // ------------------------------------------------------------ step through a run

  function step() {
    var run = lastRun;
    if (!run || toSend(run.source) === null) {
      return;
    }
    var started = performance.now();
    withBusy("Running it again on this machine under gdb, with the same lines typed\u2026", function () {
      var body = {lesson: lesson, source: run.source, typed: run.typed, eof: run.eof};
      return request("/api/steps", body, "stepsAnswer").then(function (answer) {
        showRun(answer, run);
        performance.measure("bench-steps", {start: started, end: performance.now()});
        say("Recorded in " + ((performance.now() - started) / 1000).toFixed(1) + " s: step through it below the pane.",
          "done");
      });
    });
  }

  function showRun(answer, run) {
    var shown = listingOf(run.source);
    if (stepped && stepped.controls) {
      stepped.stop();
    }
    runView.hidden = false;
    var heading = runView.querySelector("h3");
    runView.textContent = "";
    runView.appendChild(heading);
    var typed = run.typed.length ? "Typed: " + run.typed.join(" \u23ce ") + (run.eof ? ", then the end of input."
      : ".") : run.eof ? "Nothing typed; the input was ended." : "Nothing typed.";
    var ending = answer.waiting ? " It stops where the program waits for more input, as it waited in the pane."
      : answer.signal ? " The program was ended by the signal " + answer.signal + "."
      : " Exit status " + answer.exit + ".";
    runView.appendChild(make("p", "caption", "Your run in the pane, run again on this machine under gdb. " + typed +
                             ending));
    var view = runView.appendChild(make("pre", "console"));
    view.setAttribute("lang", "ja");
    answer.lines.forEach(function (segments) { view.appendChild(consoleLine(segments, shown)); });
    var number = document.querySelectorAll("section.session").length + 1;
    stepped = Course.steps.attach(runView, answer.steps, number, function (n) { return shown.line(n); });
    stepped.start(0);
    runView.scrollIntoView({block: "nearest"});
  }

  // Each run in the pane that ends can be stepped through: its source is
  // the module's given to the pane, or the lesson's own.
  function ranInPane(event) {
    var detail = event.detail;
    lastRun = {source: detail.given && running !== null ? running : lessonText,
      typed: detail.typed, eof: detail.eof, status: detail.status};
    draw();
  }

  // ------------------------------------------------------------ compare

  var DIFFERS = {changed: "changed", added: "added", removed: "removed"};

  function compare() {
    var text = toSend(currentText());
    if (text === null) {
      return;
    }
    var started = performance.now();
    withBusy("Typing each recorded session into your change\u2026", function () {
      return request("/api/compare", {lesson: lesson, source: text}, "compareAnswer").then(function (answer) {
        showComparison(answer, listingOf(text));
        performance.measure("bench-compare", {start: started, end: performance.now()});
        var differs = answer.sessions.reduce(function (sum, s) { return sum + s.differs; }, 0);
        var failedRuns = answer.sessions.filter(function (s) { return s.error; }).length;
        say((differs ? differs + (differs === 1 ? " line differs" : " lines differ") + " from the recordings"
          : "Every line is as recorded") + (failedRuns ? "; " + failedRuns + " session(s) gave no run" : "") +
          " (" + ((performance.now() - started) / 1000).toFixed(1) + " s).", "done");
      });
    });
  }

  function showComparison(answer, shown) {
    var holder = compareView.querySelector(".bench-compared");
    holder.textContent = "";
    compareView.hidden = false;
    answer.sessions.forEach(function (session, i) {
      var part = holder.appendChild(make("section", "bench-compared-session"));
      var title = answer.sessions.length > 1 ? "Recorded session " + (i + 1) : "Recorded session";
      part.appendChild(make("h3", "", title));
      if (session.caption) {
        part.appendChild(make("p", "caption", session.caption));
      }
      var verdict = session.error ? session.error
        : session.differs ? session.differs + (session.differs === 1 ? " line differs." : " lines differ.")
        : "Your change prints what the recording shows.";
      part.appendChild(make("p", "bench-verdict" + (session.error ? " status" : ""), verdict));
      if (session.error) {
        return;
      }
      var view = part.appendChild(make("pre", "console"));
      view.setAttribute("lang", "ja");
      session.lines.forEach(function (line) {
        var element;
        if (line.mark === "removed") {
          element = consoleLine(line.was, listings[0]);
        } else {
          element = consoleLine(line.line, shown);
        }
        if (DIFFERS[line.mark]) {
          element.setAttribute("data-diff", DIFFERS[line.mark]);
        }
        if (line.mark === "changed") {
          var was = element.appendChild(make("span", "bench-was"));
          was.appendChild(make("span", "bench-was-label", "recorded: "));
          was.appendChild(consoleLine(line.was, listings[0]));
        }
        view.appendChild(element);
      });
      var ended = session.waiting ? "It waits for more input after the typed lines."
        : session.signal ? "It was ended by the signal " + session.signal + "."
        : session.exit !== session.recorded_exit ? "Exit status " + session.exit + "." : "";
      if (ended && (session.exit !== session.recorded_exit || session.signal || session.waiting)) {
        part.appendChild(make("p", "status", ended + " The recording's: exit status " + session.recorded_exit + "."));
      }
    });
    if (!wide.matches || compareView.getBoundingClientRect().top > window.innerHeight) {
      compareView.scrollIntoView({block: "start"});
    }
  }

  // ------------------------------------------------------------ the controls

  function draw() {
    var on = !!info && info.sandbox.ok;
    var canRun = on && info.gdb.ok;
    buttons.edit.disabled = !on || !lessonText;
    buttons.build.disabled = !on || busy || !lessonText;
    buttons.compare.disabled = !canRun || busy || !lessonText;
    buttons.step.disabled = !canRun || busy || !lastRun;
    buttons.reset.disabled = !editor || busy || editor.getValue() === lessonText;
  }

  buttons.edit.addEventListener("click", edit);
  buttons.build.addEventListener("click", build);
  buttons.step.addEventListener("click", step);
  buttons.compare.addEventListener("click", compare);
  buttons.reset.addEventListener("click", reset);

  function start() {
    listings.push(new Listing(listing, null, []));
    observer.observe(listing, {attributes: true, attributeFilter: ["class"], subtree: true});
    if (paneView) {
      paneView.addEventListener("live-end", ranInPane);
    }
    root.setAttribute("data-state", "starting");
    Promise.all([
      request("/api/schema"),
      request("/api/workbench"),
      request("/api/lessons/" + lesson),
    ]).then(function (answers) {
      api = answers[0];
      var wrong = failures(answers[1], "workbenchAnswer").concat(failures(answers[2], "lessonAnswer"));
      if (wrong.length) {
        throw new Refusal("The workbench's answer does not fit its API: " + wrong.slice(0, 3).join("; "));
      }
      info = answers[1];
      lessonText = answers[2].source;
      listings[0].text = lessonText;
      webMissing = answers[2].web_missing || null;
      root.setAttribute("data-state", "ready");
      var kept = stored();
      var problems = [info.sandbox, info.gdb].filter(function (a) { return !a.ok; }).map(function (a) {
        return a.message.charAt(0).toUpperCase() + a.message.slice(1) + ".";
      });
      if (webMissing) {
        problems.push("Your change cannot run in this page: its build needs Debian's packages " + webMissing +
                      " (sudo apt-get install " + webMissing + ").");
      }
      say(problems.length ? problems.join(" ") : "The workbench is here: press Edit to change the lesson, " +
          "then Build and run.", problems.length ? "error" : "note");
      draw();
      if (!info.sandbox.ok) {
        return null;
      }
      if (kept && kept.source && kept.source !== lessonText) {
        var same = kept.lesson === lessonText;
        return openEditor(kept.source, same ? kept.lines : []).then(function () {
          say(same ? "Your change of this lesson, as this browser kept it. Reset to the lesson takes it back."
            : "Your change of this lesson, as this browser kept it; the lesson's file has changed since. " +
              "Reset to the lesson takes the new one.", "note");
          draw();
        });
      }
      return loadEditor();  // ready for Edit
    }).catch(function (error) {
      root.setAttribute("data-state", "off");
      failed(error);
      if (!info) {
        say(message.textContent + " To change this lesson and run your change here, start the workbench: " +
            "./run book in the course's folder, then open the address it prints.", "error");
      }
    });
  }

  Course.bench = {lesson: lesson};
  if (location.protocol === "http:" || location.protocol === "https:") {
    start();
  }
})();
