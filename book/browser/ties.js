// Ties printed lines and source lines together: pointing at, focusing or
// tapping one lights the other. A printed line names its source lines in
// data-src; the reverse map is built here.
//
// Entry points (browser/README.md), Course.source: text() the lesson's
// source as the listing shows it; line(n) the listing's line n (#Ln);
// light(n) lights line n as a pinned tie does (null: none); tie(element, n)
// ties a printed line, such as one of a new run's, to source line n.
(function () {
  "use strict";
  var bySource = {};
  var printed = document.querySelectorAll(".tl[data-src]");
  printed.forEach(function (line) {
    line.getAttribute("data-src").split(" ").forEach(function (n) {
      (bySource[n] = bySource[n] || []).push(line);
    });
  });

  function partners(element) {
    if (element.classList.contains("tl")) {
      return element.getAttribute("data-src").split(" ").map(function (n) {
        return document.getElementById("L" + n);
      }).filter(Boolean);
    }
    return bySource[element.getAttribute("data-n")] || [];
  }

  function light(element, on, cls) {
    element.classList.toggle(cls, on);
    partners(element).forEach(function (other) { other.classList.toggle(cls, on); });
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

  function listen(element) {
    element.addEventListener("mouseenter", function () { light(element, true, "lit"); });
    element.addEventListener("mouseleave", function () { light(element, false, "lit"); });
    element.addEventListener("focus", function () { light(element, true, "lit"); });
    element.addEventListener("blur", function () { light(element, false, "lit"); });
    element.addEventListener("click", function () { pin(element); });
    element.addEventListener("keydown", function (event) {
      if (event.key === "Enter" || event.key === " ") { event.preventDefault(); pin(element); }
    });
  }

  // A source line that writes: reachable by the keyboard, and marked.
  function writes(line) {
    if (!line.classList.contains("writes")) {
      line.setAttribute("tabindex", "0");
      line.classList.add("writes");
      listen(line);
    }
  }

  printed.forEach(listen);
  document.querySelectorAll(".sl").forEach(function (line) {
    if (bySource[line.getAttribute("data-n")]) { writes(line); }
  });

  function sourceLine(n) { return document.getElementById("L" + n); }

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
      (bySource[String(n)] = bySource[String(n)] || []).push(element);
      if (!element.hasAttribute("tabindex")) {
        element.setAttribute("tabindex", "0");
        listen(element);
      }
      writes(line);
    },
  };
})();
