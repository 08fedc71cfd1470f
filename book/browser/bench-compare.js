// The workbench's comparison (Course.bench.compare): each recorded session
// typed by the server into the edit (POST /api/compare), its lines shown
// against the recording's ([data-compare]), each that differs marked
// data-diff="changed", "added" or "removed", every line tied to the
// statement that wrote it.
(function () {
  "use strict";

  var Course = window.Course;
  var api = Course.bench.api;
  var editor = Course.bench.editor;
  var DIFFERS = {changed: "changed", added: "added", removed: "removed"};
  var wide = window.matchMedia ? window.matchMedia("(min-width: 62rem)") : {matches: true};

  var view = null;  // [data-compare]

  function make(tag, cls, text) {
    var element = document.createElement(tag);
    if (cls) { element.className = cls; }
    if (text !== undefined) { element.textContent = text; }
    return element;
  }

  function show(answer, shown) {
    var recorded = editor.lesson();
    var holder = view.querySelector(".bench-compared");
    holder.textContent = "";
    view.hidden = false;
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
      var lines = part.appendChild(make("pre", "console"));
      lines.setAttribute("lang", "ja");
      session.lines.forEach(function (line) {
        var element;
        if (line.mark === "removed") {
          element = editor.consoleLine(line.was, recorded);
        } else {
          element = editor.consoleLine(line.line, shown);
        }
        if (DIFFERS[line.mark]) {
          element.setAttribute("data-diff", DIFFERS[line.mark]);
        }
        if (line.mark === "changed") {
          var was = element.appendChild(make("span", "bench-was"));
          was.appendChild(make("span", "bench-was-label", "recorded: "));
          was.appendChild(editor.consoleLine(line.was, recorded));
        }
        lines.appendChild(element);
      });
      var ended = session.waiting ? "It waits for more input after the typed lines."
        : session.signal ? "It was ended by the signal " + session.signal + "."
        : session.exit !== session.recorded_exit ? "Exit status " + session.exit + "." : "";
      if (ended && (session.exit !== session.recorded_exit || session.signal || session.waiting)) {
        part.appendChild(make("p", "status", ended + " The recording's: exit status " + session.recorded_exit + "."));
      }
    });
    if (!wide.matches || view.getBoundingClientRect().top > window.innerHeight) {
      view.scrollIntoView({block: "start"});
    }
  }

  // A promise of text compared with the recordings and shown; the sentence
  // that sums it up.
  function compare(lesson, text) {
    var started = performance.now();
    return api.request("/api/compare", {lesson: lesson, source: text}, "compareAnswer").then(function (answer) {
      show(answer, editor.listingOf(text));
      performance.measure("bench-compare", {start: started, end: performance.now()});
      var differs = answer.sessions.reduce(function (sum, s) { return sum + s.differs; }, 0);
      var failedRuns = answer.sessions.filter(function (s) { return s.error; }).length;
      return (differs ? differs + (differs === 1 ? " line differs" : " lines differ") + " from the recordings"
        : "Every line is as recorded") + (failedRuns ? "; " + failedRuns + " session(s) gave no run" : "") +
        " (" + ((performance.now() - started) / 1000).toFixed(1) + " s).";
    });
  }

  Course.bench.compare = {
    init: function (room) { view = room; },
    compare: compare,
  };
})();
