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
      part.setAttribute("data-outcome", session.error ? "failed" : session.differs ? "differs" : "same");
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

  // The sentence that sums up a comparison: a session that gave no run is
  // a failure, never a session "as recorded".
  function summary(sessions) {
    var differs = sessions.reduce(function (sum, s) { return sum + s.differs; }, 0);
    var failed = sessions.filter(function (s) { return s.error; });
    var lines = differs + (differs === 1 ? " line differs" : " lines differ");
    if (!failed.length) {
      return differs ? lines + " from the recordings" : "Every line is as recorded";
    }
    var said = failed.length === sessions.length
      ? (sessions.length === 1 ? "The session" : "No session of " + sessions.length) + " gave no run"
      : failed.length + " of " + sessions.length + " sessions gave no run";
    var ran = sessions.length - failed.length;
    if (ran) {
      said += differs ? "; in the " + (ran === 1 ? "one" : ran) + " that ran, " + lines
        : "; the " + (ran === 1 ? "one" : ran) + " that ran print what the recordings show";
    }
    var why = failed[0].error.replace(/\.$/, "");
    return said + ": " + why.charAt(0).toLowerCase() + why.slice(1);
  }

  // A promise of text compared with the recordings and shown: {text, failed},
  // the sentence that sums it up, and whether a session gave no run.
  function compare(lesson, text) {
    var started = performance.now();
    return api.request("/api/compare", {lesson: lesson, source: text}, "compareAnswer").then(function (answer) {
      show(answer, editor.listingOf(text));
      performance.measure("bench-compare", {start: started, end: performance.now()});
      return {
        text: summary(answer.sessions) + " (" + ((performance.now() - started) / 1000).toFixed(1) + " s).",
        failed: answer.sessions.some(function (s) { return s.error; }),
      };
    });
  }

  Course.bench.compare = {
    init: function (room) { view = room; },
    compare: compare,
  };
})();
