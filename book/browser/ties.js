// Ties printed lines and source lines together: pointing at, focusing or
// tapping one lights the other. A printed line names its source lines in
// data-src; the reverse map is built here. Every light of a source line,
// a tie's or a step's (stepthrough.js), is given here and told to those
// listening (Course.ties.on("light", fn)), so that a script showing the
// source elsewhere (the workbench's editor) lights its own line without
// knowing the classes below.
//
// Entry points (browser/README.md), Course.source: text() the lesson's
// source as the listing shows it; line(n) the listing's line n (#Ln);
// light(n) lights line n as a pinned tie does (null: none); tie(element, n)
// ties a printed line, such as one of a new run's, to source line n.
// Course.ties: on/off(name, fn), mark(line, state, on), tie(element, lines,
// lineOf), classes.
(function () {
  "use strict";
  // The class each state gives a line; the scripts name them nowhere else.
  var CLASSES = {lit: "lit", pinned: "pinned", step: "step-now"};
  var listeners = {light: []};
  // Weak, so that the listings and lines a script drops may go.
  var sourcesOf = new WeakMap();  // a printed line: the source lines tied to it
  var printedOf = new WeakMap();  // a source line: the printed lines tied to it

  function on(name, fn) {
    if (!listeners[name]) { throw new Error("Course.ties sends no event " + name); }
    listeners[name].push(fn);
  }

  function off(name, fn) {
    var list = listeners[name] || [];
    if (list.indexOf(fn) >= 0) { list.splice(list.indexOf(fn), 1); }
  }

  // A source line (an element with data-n, in a pre) lit or darkened.
  function mark(line, state, lit) {
    if (!CLASSES[state]) { throw new Error("no light " + state); }
    line.classList.toggle(CLASSES[state], lit);
    var detail = {line: line, n: Number(line.getAttribute("data-n")), listing: line.closest("pre"),
      state: state, on: lit};
    listeners.light.slice().forEach(function (fn) { fn(detail); });
  }

  function partners(element) {
    return sourcesOf.get(element) || printedOf.get(element) || [];
  }

  // Lights a printed line and its source lines, or a source line and its
  // printed lines.
  function light(element, lit, state) {
    var source = !sourcesOf.has(element);
    if (source) {
      mark(element, state, lit);
    } else {
      element.classList.toggle(CLASSES[state], lit);
    }
    partners(element).forEach(function (other) {
      if (source) {
        other.classList.toggle(CLASSES[state], lit);
      } else {
        mark(other, state, lit);
      }
    });
  }

  var pinned = null;
  function pin(element) {
    if (pinned) { light(pinned, false, "pinned"); }
    pinned = pinned === element ? null : element;
    if (pinned) {
      light(pinned, true, "pinned");
      var first = partners(pinned)[0];
      if (first && first.scrollIntoView) { first.scrollIntoView({block: "nearest"}); }
    }
  }

  // A printed line inside another (a compared line and its recording's)
  // pins itself alone.
  function listen(element) {
    element.addEventListener("mouseenter", function () { light(element, true, "lit"); });
    element.addEventListener("mouseleave", function () { light(element, false, "lit"); });
    element.addEventListener("focus", function () { light(element, true, "lit"); });
    element.addEventListener("blur", function () { light(element, false, "lit"); });
    element.addEventListener("click", function (event) { event.stopPropagation(); pin(element); });
    element.addEventListener("keydown", function (event) {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        event.stopPropagation();
        pin(element);
      }
    });
  }

  function add(map, key, value) {
    var list = map.get(key);
    if (!list) { map.set(key, list = []); }
    if (list.indexOf(value) < 0) { list.push(value); }
  }

  function sourceLine(n) { return document.getElementById("L" + n); }

  // Ties a printed line to source lines: lineOf(n), or the listing's line
  // n. A source line that writes is reachable by the keyboard, and marked.
  function tie(element, lines, lineOf) {
    var first = !sourcesOf.has(element);
    lines.map(lineOf || sourceLine).filter(Boolean).forEach(function (line) {
      add(sourcesOf, element, line);
      if (!printedOf.has(line)) {
        line.setAttribute("tabindex", "0");
        line.classList.add("writes");
        listen(line);
      }
      add(printedOf, line, element);
    });
    if (first) {
      sourcesOf.set(element, sourcesOf.get(element) || []);
      if (!element.hasAttribute("tabindex")) { element.setAttribute("tabindex", "0"); }
      listen(element);
    }
  }

  document.querySelectorAll(".tl[data-src]").forEach(function (line) {
    tie(line, line.getAttribute("data-src").split(" "));
  });

  window.Course.ties = {on: on, off: off, mark: mark, tie: tie, classes: CLASSES};
  window.Course.source = {
    text: function () {
      return Array.prototype.map.call(document.querySelectorAll(".src .sl"), function (line) {
        return line.textContent + "\n";
      }).join("");
    },
    line: sourceLine,
    light: function (n) {
      var line = n === null ? null : sourceLine(n);
      if (line !== pinned) { pin(line || pinned); }
      return line;
    },
    tie: function (element, n) {
      var line = sourceLine(n);
      if (!line) { throw new Error("the listing has no line " + n); }
      var tied = (element.getAttribute("data-src") || "").split(" ").filter(Boolean);
      if (tied.indexOf(String(n)) < 0) { tied.push(String(n)); }
      element.setAttribute("data-src", tied.join(" "));
      element.classList.add("tl");
      tie(element, [n]);
    },
  };
})();
