// The index's door to the workbench: where the workbench's server serves
// the book (./run book), the index says so and how to change a lesson (Edit
// on its page); served by a plain static server, that the pages build a
// change themselves, where the book has its compiler (compiler.json); from
// disk, how to serve it. The server is told from a
// book served otherwise by its answer to api/workbench.
(function () {
  "use strict";

  var door = document.querySelector("[data-door]");
  if (!door || !(location.protocol === "http:" || location.protocol === "https:")) {
    return;
  }
  fetch("api/workbench", {credentials: "same-origin", cache: "no-store"}).then(function (response) {
    return response.ok ? response.json() : null;
  }).then(function (info) {
    if (info && info.sandbox) {
      door.querySelector(".door-disk").hidden = true;
      door.querySelector(".door-served").hidden = false;
      door.setAttribute("data-served", "workbench");
    }
    return info && info.sandbox ? null : fetch("compiler.json", {cache: "no-cache"}).then(function (response) {
      return response.ok ? response.json() : null;
    }).then(function (manifest) {
      // A plain static server, and a book with its own compiler.
      if (manifest && manifest.worker) {
        door.querySelector(".door-disk").hidden = true;
        door.querySelector(".door-page").hidden = false;
        door.setAttribute("data-served", "page");
      }
    });
  }).catch(function () {
    // Neither: the words for a book from disk stand.
  });
})();
