// Ties printed lines and source lines together: pointing at, focusing or
// tapping one lights the other. A printed line names its source lines in
// data-src; the reverse map is built here.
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

  var linked = Array.prototype.slice.call(printed);
  document.querySelectorAll(".sl").forEach(function (line) {
    if (bySource[line.getAttribute("data-n")]) {
      line.setAttribute("tabindex", "0");
      line.classList.add("writes");
      linked.push(line);
    }
  });
  linked.forEach(function (element) {
    element.addEventListener("mouseenter", function () { light(element, true, "lit"); });
    element.addEventListener("mouseleave", function () { light(element, false, "lit"); });
    element.addEventListener("focus", function () { light(element, true, "lit"); });
    element.addEventListener("blur", function () { light(element, false, "lit"); });
    element.addEventListener("click", function () { pin(element); });
    element.addEventListener("keydown", function (event) {
      if (event.key === "Enter" || event.key === " ") { event.preventDefault(); pin(element); }
    });
  });
})();
