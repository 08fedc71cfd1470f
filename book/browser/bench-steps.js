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
  var last = null;      // the last run in the pane that ended: {source, typed, eof, status, files}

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
    view.removeAttribute("data-earlier");
    var heading = view.querySelector("h3");
    view.textContent = "";
    view.appendChild(heading);
    var typed = run.typed.length ? "Typed: " + run.typed.join(" \u23ce ") + (run.eof ? ", then the end of input."
      : ".") : run.eof ? "Nothing typed; the input was ended." : "Nothing typed.";
    var ending = answer.waiting ? " It stops where the program waits for more input, as it waited in the pane."
      : answer.signal ? " The program was ended by the signal " + answer.signal + "."
      : " Exit status " + answer.exit + ".";
    view.appendChild(make("p", "caption", "Your run in the pane, run again on this machine under gdb. " + typed +
                          started(run.sent) + ending));
    var printed = view.appendChild(make("pre", "console"));
    printed.setAttribute("lang", "ja");
    answer.lines.forEach(function (segments) { printed.appendChild(editor.consoleLine(segments, shown)); });
    var number = document.querySelectorAll("section.session").length + 1;
    stepped = Course.steps.attach(view, answer.steps, number, function (n) { return shown.line(n); });
    stepped.start(0);
    view.scrollIntoView({block: "nearest"});
  }

  // The files of the pane's folder that the run is sent (those the lessons
  // read, as the API names them), as {name: base64}.
  function sendable(files) {
    var sent = {};
    var names = api.folderNames();
    Object.keys(files || {}).sort().forEach(function (name) {
      if (names.indexOf(name) >= 0) {
        var bytes = files[name];
        var binary = "";
        for (var i = 0; i < bytes.length; i += 0x8000) {
          binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        }
        sent[name] = btoa(binary);
      }
    });
    return sent;
  }

  // The sentence that says which files the run started from.
  function started(sent) {
    var names = Object.keys(sent);
    if (!names.length) {
      return "";
    }
    return " Its folder started with what the pane's run started from: " + names.map(function (name) {
      var text = new TextDecoder("shift_jis").decode(Uint8Array.from(atob(sent[name]), function (c) {
        return c.charCodeAt(0);
      })).trim();
      return name + (text.length <= 40 ? " (\u201c" + text + "\u201d)" : " (" + atob(sent[name]).length + " bytes)");
    }).join(", ") + ".";
  }

  // A promise of the last run recorded again and shown; the sentence that
  // says how long it took.
  function step(lesson, run) {
    var begun = performance.now();
    var sent = sendable(run.files);
    var body = {lesson: lesson, source: run.source, typed: run.typed, eof: run.eof, files: sent};
    return api.request("/api/steps", body, "stepsAnswer").then(function (answer) {
      show(answer, Object.assign({sent: sent}, run));
      if (last !== run) {
        earlier();  // the pane ran again while this was recorded
      }
      performance.measure("bench-steps", {start: begun, end: performance.now()});
      return "Recorded in " + ((performance.now() - begun) / 1000).toFixed(1) + " s: step through it below the pane.";
    }, function (error) {
      clear();  // no steps of another run stay under the pane
      throw error;
    });
  }

  // The steps shown taken away, their step-through stopped.
  function clear() {
    if (stepped && stepped.controls) {
      stepped.stop();
    }
    stepped = null;
    var heading = view.querySelector("h3");
    view.textContent = "";
    view.appendChild(heading);
    view.removeAttribute("data-earlier");
    view.hidden = true;
  }

  // The steps shown, marked as those of an earlier run than the pane's.
  function earlier() {
    if (view.hidden || view.hasAttribute("data-earlier")) {
      return;
    }
    view.setAttribute("data-earlier", "");
    var caption = view.querySelector(".caption");
    view.insertBefore(make("p", "status bench-earlier", "These are the steps of an earlier run: the pane has run " +
                           "again since. Step through this run records the pane's last."), caption);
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
          typed: detail.typed, eof: detail.eof, status: detail.status, files: detail.files || {}};
        earlier();
        changed();
      });
    },
    step: step,
    // The last run in the pane that ended, or null.
    last: function () { return last; },
  };
})();
