// The workbench's controls in a lesson's page, where the page is served by
// the workbench's server (./run book; workbench/, its API in
// workbench/schema/api.json): Edit, Build and run, Step through this run,
// Compare with the lesson, Reset to the lesson, and the message beside
// them. Loaded after its parts, each of which it starts and drives:
//   Course.bench.api       the API client (bench-api.js)
//   Course.bench.editor    the editor and the sources shown (bench-editor.js)
//   Course.bench.build     the build and its diagnostics (bench-build.js)
//   Course.bench.steps     the steps of one's own run (bench-steps.js)
//   Course.bench.compare   the comparison (bench-compare.js)
// A page opened from disk keeps the controls disabled, with the sentence
// that says how to start the workbench.
(function () {
  "use strict";

  var Course = window.Course;
  var bench = Course.bench;
  var root = document.querySelector("[data-bench]");
  if (!root) {
    return;
  }
  var lesson = root.getAttribute("data-lesson");
  var message = root.querySelector(".bench-message");
  var buttons = {};
  ["edit", "build", "step", "compare", "reset"].forEach(function (name) {
    buttons[name] = root.querySelector(".bench-" + name);
  });

  var info = null;         // GET /api/workbench: what it can do, its limits
  var lessonText = null;   // the lesson's source on disk
  var busy = false;        // a request is under way
  var lastSent = null;     // the source of the last request, whose lines a refusal's build names

  function say(text, kind) {
    message.textContent = text;
    message.setAttribute("data-kind", kind || "");
  }

  function failed(error) {
    if (error instanceof bench.api.Refusal) {
      if (error.answer && error.answer.build) {
        bench.build.show(error.answer.build, bench.editor.listingOf(lastSent));
      }
      say(error.message, "error");
    } else {
      say("The workbench's page failed: " + error, "error");
    }
  }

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

  // The text to send, where nothing else is under way and it is not too
  // large; null otherwise.
  function toSend(text) {
    if (busy || !info || tooLarge(text)) {
      return null;
    }
    lastSent = text;
    return text;
  }

  function draw() {
    var on = !!info && info.sandbox.ok;
    var canRun = on && info.gdb.ok;
    var cm = bench.editor.cm();
    buttons.edit.disabled = !on || !lessonText;
    buttons.build.disabled = !on || busy || !lessonText;
    buttons.compare.disabled = !(canRun || (on && info.inPage)) || busy || !lessonText;
    buttons.step.disabled = !canRun || busy || !bench.steps.last();
    buttons.reset.disabled = !cm || busy || cm.getValue() === lessonText;
  }

  function edit() {
    if (info.inPage) {
      bench.inpage.warm();  // fetched while the learner edits, ready for Build
    }
    bench.editor.open(lessonText).then(function (cm) {
      cm.focus();
      say("Change the lesson here: Tab indents, Shift-Tab takes it back, Ctrl-/ makes a line a comment, " +
          "Ctrl-Enter builds and runs, Esc leaves the editor. Your change is kept in this browser.", "note");
    }).catch(failed);
  }

  function build() {
    var text = toSend(bench.editor.text());
    if (text !== null) {
      var where = info.inPage ? "Building your change in this page, with the compiler in this book\u2026"
        : "Building your change for this page and for this machine\u2026";
      withBusy(where, function () {
        return bench.build.build(lesson, text);
      });
    }
  }

  function step() {
    var run = bench.steps.last();
    if (run && toSend(run.source) !== null) {
      withBusy("Running it again on this machine under gdb, with the same lines typed\u2026", function () {
        return bench.steps.step(lesson, run).then(function (said) { say(said, "done"); });
      });
    }
  }

  function compare() {
    var text = toSend(bench.editor.text());
    if (text !== null) {
      withBusy("Typing each recorded session into your change\u2026", function () {
        return bench.compare.compare(lesson, text).then(function (said) {
          say(said.text, said.failed ? "error" : "done");
        });
      });
    }
  }

  function reset() {
    if (!bench.editor.cm()) {
      return;
    }
    bench.editor.reset();
    bench.build.clear();
    say("The lesson's own source again, as it is on disk.", "note");
    draw();
  }

  function start() {
    bench.editor.init(lesson, document.querySelector("pre.src"), {
      changed: draw, build: build, say: say,
      opened: function () {
        root.classList.add("editing");
        buttons.edit.textContent = "Editing";
      },
    });
    bench.build.init(root.querySelector("[data-diagnostics]"), document.querySelector("[data-live]"), say);
    bench.steps.init(document.querySelector("[data-bench-run]"), document.querySelector("[data-live]"), draw);
    bench.compare.init(document.querySelector("[data-compare]"));
    buttons.edit.addEventListener("click", edit);
    buttons.build.addEventListener("click", build);
    buttons.step.addEventListener("click", step);
    buttons.compare.addEventListener("click", compare);
    buttons.reset.addEventListener("click", reset);
    root.setAttribute("data-state", "starting");
    bench.api.open(lesson).then(function (answers) {
      info = answers.info;
      lessonText = answers.lesson.source;
      bench.editor.setLesson(lessonText);
      var webMissing = answers.lesson.web_missing || null;
      root.setAttribute("data-state", "ready");
      var kept = bench.editor.stored();
      var problems = [info.sandbox].concat(info.inPage ? [] : [info.gdb]).filter(function (a) {
        return !a.ok;
      }).map(function (a) {
        return a.message.charAt(0).toUpperCase() + a.message.slice(1) + ".";
      });
      if (webMissing) {
        problems.push("Your change cannot run in this page: its build needs Debian's packages " + webMissing +
                      " (sudo apt-get install " + webMissing + ").");
      }
      var welcome = info.inPage ? "Press Edit to change the lesson, then Build and run: this page builds your " +
        "change itself, with the compiler in this book (the first build fetches it, once). Step through this " +
        "run needs the workbench on your own machine: ./run book in the course's folder."
        : "The workbench is here: press Edit to change the lesson, then Build and run.";
      say(problems.length ? problems.join(" ") : welcome, problems.length ? "error" : "note");
      if (info.inPage) {
        Course.bench.inpage.onProgress(function (done, total) {
          if (busy) {
            say("Fetching the compiler, once: " + Math.round(done / 1048576) + " of " +
                Math.round(total / 1048576) + " MB\u2026", "busy");
          }
        });
      }
      draw();
      if (!info.sandbox.ok) {
        return null;
      }
      if (kept && kept.source && kept.source !== lessonText) {
        var same = kept.lesson === lessonText;
        return bench.editor.open(kept.source, same ? kept.lines : []).then(function () {
          say(same ? "Your change of this lesson, as this browser kept it. Reset to the lesson takes it back."
            : "Your change of this lesson, as this browser kept it; the lesson's file has changed since. " +
              "Reset to the lesson takes the new one.", "note");
          draw();
        });
      }
      return bench.editor.load();  // ready for Edit
    }).catch(function (error) {
      root.setAttribute("data-state", "off");
      failed(error);
      if (!info) {
        say(message.textContent + " To change this lesson and run your change here, start the workbench: " +
            "./run book in the course's folder, then open the address it prints; or build the book with Debian's " +
            "nodejs and npm, which give it its own compiler.", "error");
      }
    });
  }

  bench.lesson = lesson;
  if (location.protocol === "http:" || location.protocol === "https:") {
    start();
  }
})();
