// The workbench's steps of one's own run (Course.bench.steps): a run in the
// pane that has ended, run again by the server natively under gdb with the
// lines typed in it (POST /api/steps), shown below the pane
// ([data-bench-run]) as a recorded session is, with its step-through
// (Course.steps.attach), its lines and steps lighting the editor.
(function () {
  "use strict";

  var Course = window.Course;
  var api = Course.bench.api;
  var editor = Course.bench.editor;

  var view = null;      // [data-bench-run]
  var stepped = null;   // the step-through shown
  var last = null;      // the last run in the pane that ended: {source, typed, eof, status}

  function make(tag, cls, text) {
    var element = document.createElement(tag);
    if (cls) { element.className = cls; }
    if (text !== undefined) { element.textContent = text; }
    return element;
  }

  function show(answer, run) {
    var shown = editor.listingOf(run.source);
    if (stepped && stepped.controls) {
      stepped.stop();
    }
    view.hidden = false;
    var heading = view.querySelector("h3");
    view.textContent = "";
    view.appendChild(heading);
    var typed = run.typed.length ? "Typed: " + run.typed.join(" \u23ce ") + (run.eof ? ", then the end of input."
      : ".") : run.eof ? "Nothing typed; the input was ended." : "Nothing typed.";
    var ending = answer.waiting ? " It stops where the program waits for more input, as it waited in the pane."
      : answer.signal ? " The program was ended by the signal " + answer.signal + "."
      : " Exit status " + answer.exit + ".";
    view.appendChild(make("p", "caption", "Your run in the pane, run again on this machine under gdb. " + typed +
                          ending));
    var printed = view.appendChild(make("pre", "console"));
    printed.setAttribute("lang", "ja");
    answer.lines.forEach(function (segments) { printed.appendChild(editor.consoleLine(segments, shown)); });
    var number = document.querySelectorAll("section.session").length + 1;
    stepped = Course.steps.attach(view, answer.steps, number, function (n) { return shown.line(n); });
    stepped.start(0);
    view.scrollIntoView({block: "nearest"});
  }

  // A promise of the last run recorded again and shown; the sentence that
  // says how long it took.
  function step(lesson, run) {
    var started = performance.now();
    var body = {lesson: lesson, source: run.source, typed: run.typed, eof: run.eof};
    return api.request("/api/steps", body, "stepsAnswer").then(function (answer) {
      show(answer, run);
      performance.measure("bench-steps", {start: started, end: performance.now()});
      return "Recorded in " + ((performance.now() - started) / 1000).toFixed(1) + " s: step through it below the pane.";
    });
  }

  Course.bench.steps = {
    // The room below the pane; changed() is called when a run ends.
    init: function (room, pane, changed) {
      view = room;
      if (!pane) {
        return;
      }
      // Each run in the pane that ends can be stepped through: its source
      // is the module's given to the pane, or the lesson's own.
      pane.addEventListener("live-end", function (event) {
        var detail = event.detail;
        var running = Course.bench.build.running();
        last = {source: detail.given && running !== null ? running : editor.lesson().text,
          typed: detail.typed, eof: detail.eof, status: detail.status};
        changed();
      });
    },
    step: step,
    // The last run in the pane that ended, or null.
    last: function () { return last; },
  };
})();
