// The workbench's build (Course.bench.build): an edit built by the server
// for the page and for the machine (POST /api/build), what the compiler
// said listed ([data-diagnostics]) and marked in the editor, and the page's
// build run in the "Run it here" pane (Course.pane.runModule), with a line
// over the pane that says whose program it runs ([data-whose]).
(function () {
  "use strict";

  var Course = window.Course;
  var api = Course.bench.api;
  var editor = Course.bench.editor;
  var wide = window.matchMedia ? window.matchMedia("(min-width: 62rem)") : {matches: true};

  var view = null;       // the list of what the compiler said
  var rawView = null;    // the compiler's own text, folded, below the list
  var paneView = null;   // the pane, [data-live]
  var say = null;        // the controls' say(text, kind)
  var marks = [];        // the editor's marks of the last diagnostics
  var running = null;    // the source of the module given to the pane
  var whose = null;      // the line over the pane that says whose program it runs ([data-whose])
  var builtAt = null;    // when the build the pane runs was made, or null: it runs the lesson

  function make(tag, cls, text) {
    var element = document.createElement(tag);
    if (cls) { element.className = cls; }
    if (text !== undefined) { element.textContent = text; }
    return element;
  }

  // One message of the compiler's as an item of the list; with a line, a
  // button that goes to it in the editor.
  function item(d, shown) {
    var li = make("li");
    li.setAttribute("data-severity", d.severity);
    var where = d.line ? "Line " + d.line + (d.column ? ", column " + d.column : "") + ": " : "";
    var text = (d.file ? "In " + d.file + ": " : "") + d.severity + ": " + d.text;
    if (!d.line) {
      li.appendChild(make("span", "bench-said", text));
      return li;
    }
    li.setAttribute("data-line", String(d.line));
    var button = li.appendChild(make("button", "bench-goto", where + text));
    button.type = "button";
    button.addEventListener("click", function () {
      editor.goTo(d.line, d.column, shown).then(function (there) {
        if (!there) {
          say("Line " + d.line + " of the source that was built is no longer there.", "note");
        }
      });
    });
    return li;
  }

  // What the compiler said, listed: each error or warning, the notes under
  // it that are about the source (the learner's lines that led to it), and
  // how many more it has about the library's headers, folded; each with a
  // line goes to it in the editor when pressed, and an error or warning
  // marks its line there (or, in a header, the source's line that led to
  // it). The compiler's own text (raw) is one click away, below the list.
  // shown: the listing whose line numbers they are.
  function showDiagnostics(found, shown, raw) {
    var cm = editor.cm();
    marks.forEach(function (mark) { mark.clear(); });
    marks = [];
    if (cm) {
      for (var i = 0; i < cm.lineCount(); i++) {
        cm.removeLineClass(i, "background", "bench-error-line");
        cm.removeLineClass(i, "background", "bench-warning-line");
      }
    }
    view.textContent = "";
    view.hidden = !found.length;
    rawView.hidden = !raw;
    rawView.open = false;
    rawView.querySelector("pre").textContent = raw || "";
    found.forEach(function (d) {
      var li = view.appendChild(item(d, shown));
      var notes = d.notes || [];
      if (notes.length) {
        var under = li.appendChild(make("ul", "bench-notes"));
        notes.forEach(function (note) { under.appendChild(item(note, shown)); });
      }
      if (d.folded) {
        var folded = li.appendChild(make("p", "bench-folded",
          (d.folded === 1 ? "1 more note" : d.folded + " more notes") +
          " about the library's headers, in the compiler's text below."));
        folded.setAttribute("data-folded", String(d.folded));
      }
      var placed = d.line ? d : notes.filter(function (note) { return note.line; })[0];
      var at = placed && shown ? shown.at(placed.line) : null;
      if (at !== null && at !== undefined && d.severity !== "note" && cm) {
        cm.addLineClass(at, "background", "bench-" + d.severity + "-line");
        var column = Math.max(0, (placed.column || 1) - 1);
        marks.push(cm.markText({line: at, ch: column}, {line: at, ch: column + 1},
          {className: "bench-" + d.severity + "-at"}));
      }
    });
  }

  // What a build says, and the listing its line numbers are of: the
  // sentence of its failure, or null when both builds (or the machine's,
  // where the page's cannot be made here) are made.
  function show(answer, shown) {
    var native = answer.native;
    var web = answer.web;
    var part = native.ok && web && !web.ok && !web.missing ? web : native;
    var found = part.diagnostics;
    showDiagnostics(found, shown, part.raw);
    var errors = found.filter(function (d) { return d.severity === "error"; }).length;
    var failedPart = !native.ok ? native : web && !web.ok && !web.missing ? web : null;
    if (failedPart) {
      return failedPart.message || (errors === 1 ? "It does not build: 1 error, listed below the buttons."
        : "It does not build: " + errors + " errors, listed below the buttons.");
    }
    return null;
  }

  function clock(date) {
    return [date.getHours(), date.getMinutes(), date.getSeconds()].map(function (n) {
      return (n < 10 ? "0" : "") + n;
    }).join(":");
  }

  // Says over the pane whose program it runs: the lesson's, or the
  // learner's build (with its time); why, where a build was not put there.
  // kind (data-whose): "lesson", "build", or after a build that cannot run
  // here, "kept-lesson" or "kept-build".
  function sayWhose(why) {
    if (!whose) {
      return;
    }
    var what = builtAt ? "your build of it, made at " + clock(builtAt) : "the lesson itself, as the book built it";
    var kind = (why ? "kept-" : "") + (builtAt ? "build" : "lesson");
    whose.setAttribute("data-whose", kind);
    whose.textContent = "In this pane: " + what + "." + (why ? " " + why + (builtAt
      ? " The pane keeps your last build that built." : " The pane keeps the lesson.") : "");
  }

  // On a narrow screen, where the pane stands below the editor, the line
  // over the pane's controls, they and its output are brought into view once
  // the build runs there (its heading alone at the screen's foot is not
  // enough).
  function bringIntoView() {
    var output = paneView && paneView.querySelector(".live-console");
    if (wide.matches || !output) {
      return;
    }
    var box = output.getBoundingClientRect();
    if (box.top < 0 || box.top + 40 > window.innerHeight) {
      (whose || paneView).scrollIntoView({block: "start"});
    }
  }

  // The time from Build to the first output of the build's run, for the
  // book's figures (performance.measure "bench-build-to-output").
  function watchFirstOutput(started) {
    var output = paneView.querySelector(".live-console");
    var seen = new MutationObserver(function () {
      if (output.textContent) {
        seen.disconnect();
        performance.measure("bench-build-to-output", {start: started, end: performance.now()});
      }
    });
    seen.observe(output, {childList: true, characterData: true, subtree: true});
  }

  // A promise of text built, and run in the pane where the page's build is
  // made; it says how it went.
  function build(lesson, text) {
    var started = performance.now();
    return api.request("/api/build", {lesson: lesson, source: text}, "buildAnswer").then(function (answer) {
      var wrong = show(answer, editor.listingOf(text));
      if (wrong) {
        say(wrong, "error");
        sayWhose("Your edit did not build.");
        return null;
      }
      if (!answer.web || !answer.web.ok) {
        sayWhose("Your edit cannot run in this page.");
        say("Built for this machine in " + answer.native.seconds.toFixed(1) + " s; it cannot run in this page: " +
            (answer.web ? answer.web.message : "the page's build is missing") +
            " Compare with the lesson still types the recorded sessions into it.", "note");
        return null;
      }
      return api.bytes(answer.web.module).then(function (bytes) {
        running = text;
        builtAt = new Date();
        sayWhose(null);
        watchFirstOutput(started);
        Course.pane.runModule(bytes);
        var seconds = ((performance.now() - started) / 1000).toFixed(1);
        var warnings = answer.native.diagnostics.length ? " The compiler's words are below the buttons." : "";
        var where = api.pageBuilds() ? "in this page, by the book's own compiler," : "by the workbench";
        var told = "Built " + where + " in " + seconds + " s, and running in the pane \u201cRun it here\u201d.";
        say(told + warnings, "done");
        bringIntoView();
      });
    });
  }

  Course.bench.build = {
    // The list of what the compiler said, the pane, and the controls' say.
    init: function (list, pane, given) {
      view = list;
      paneView = pane;
      say = given;
      rawView = make("details", "bench-raw");
      rawView.setAttribute("data-raw", "");
      rawView.hidden = true;
      rawView.appendChild(make("summary", null, "The compiler's own text"));
      rawView.appendChild(make("pre", "bench-raw-text"));
      view.parentNode.insertBefore(rawView, view.nextSibling);
      // Just over the pane's controls, so that it is seen with the output.
      var controls = pane && (pane.querySelector(".live-controls") || pane.querySelector(".live-console"));
      if (controls) {
        whose = make("p", "bench-whose");
        whose.setAttribute("role", "status");
        controls.parentNode.insertBefore(whose, controls);
        sayWhose(null);
      }
    },
    build: build,
    show: show,
    clear: function () { showDiagnostics([], null, null); },
    // The source of the module last given to the pane, or null.
    running: function () { return running; },
  };
})();
