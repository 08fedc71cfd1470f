// The workbench's API client (Course.bench.api): every request the page
// makes of the workbench's server (workbench/schema/api.json), its answer
// checked against the API's schema, a refusal given as the server's
// sentence. url(path) is the one place where the page makes an address of
// the server's: every fetch, the built module and CodeMirror's files go
// through it.
(function () {
  "use strict";

  var Course = window.Course;
  var schema = null;  // the API's schema, once read
  var pageBuilds = false;  // no workbench answers: the page builds a change itself (bench-inpage.js)

  // The address to ask for what the API calls path ("/api/build",
  // "/codemirror/lib/codemirror.js", or a module's address in an answer).
  // The API's paths are the workbench's from its folder, where the page
  // is: taken relative to the page, since the folder's name is a secret.
  function url(path) {
    return path.replace(/^\//, "");
  }

  // A refusal, a failure that the page shows as it stands: the server's
  // sentence, or the page's own about the server.
  function Refusal(text, answer) {
    this.message = text;
    this.answer = answer;
  }

  // The answer's failures against the API's message name; the steps of a
  // run against the book's step format, which the API names by reference.
  function failures(data, name) {
    var defs = Object.assign({}, schema.$defs, {steps: {type: "object"}});
    var found = Course.check(data, {$defs: defs, $ref: "#/$defs/" + name});
    if (!found.length && name === "stepsAnswer") {
      found = Course.steps.check(data.steps);
    }
    return found;
  }

  function misfit(wrong) {
    return new Refusal("The workbench's answer does not fit its API: " + wrong.slice(0, 3).join("; "));
  }

  function ask(path, options) {
    return fetch(url(path), options).catch(function () {
      throw new Refusal("The workbench does not answer: it may have been stopped. Start it again with " +
                        "./run book and open the address it prints.");
    });
  }

  // A promise of the answer to a request (a POST of body, where given),
  // checked against the API's message name.
  function request(path, body, name) {
    if (pageBuilds && (path === "/api/build" || path === "/api/compare")) {
      var made = path === "/api/build" ? Course.bench.inpage.build(body.lesson, body.source)
        : Course.bench.inpage.compare(body.lesson, body.source);
      return made.catch(function (error) {
        throw error instanceof Refusal ? error : new Refusal(error.message, error.answer || null);
      });
    }
    var options = {credentials: "same-origin", cache: "no-store"};
    if (body !== undefined) {
      options.method = "POST";
      options.headers = {"Content-Type": "application/json"};
      options.body = JSON.stringify(body);
    }
    return ask(path, options).then(function (response) {
      return response.json().catch(function () { return null; }).then(function (data) {
        if (!response.ok) {
          var refused = data && schema && !failures(data, "error").length ? data.error
            : "The workbench answered " + response.status + ".";
          throw new Refusal(refused, data);
        }
        var wrong = name && schema ? failures(data, name) : [];
        if (wrong.length) {
          throw misfit(wrong);
        }
        return data;
      });
    });
  }

  // A promise of the bytes of a built module.
  function bytes(path) {
    return ask(path, {credentials: "same-origin"}).then(function (response) {
      if (!response.ok) {
        throw new Refusal("The built module could not be fetched (" + response.status + "); build again.");
      }
      return response.arrayBuffer();
    });
  }

  // A promise of what the page starts from: the API's schema, then
  // {info: the workbench's answer (what it can do, its limits), lesson: the
  // lesson's answer (its source on disk, what the page's build lacks)}.
  function open(lesson) {
    return request("/api/schema").then(function (answer) {
      return Promise.all([answer, request("/api/workbench"), request("/api/lessons/" + lesson)]);
    }, function (error) {
      // No workbench: a plain static server, where the page builds itself.
      var inpage = Course.bench.inpage;
      if (!(error instanceof Refusal) || error.answer || !inpage) {
        throw error;
      }
      return inpage.manifest().then(function (manifest) {
        if (!manifest) {
          throw error;
        }
        return openInPage(lesson, manifest);
      });
    }).then(function (answers) {
      if (answers.inPage) {
        return answers;
      }
      schema = answers[0];
      var wrong = failures(answers[1], "workbenchAnswer").concat(failures(answers[2], "lessonAnswer"));
      if (wrong.length) {
        throw misfit(wrong);
      }
      return {info: answers[1], lesson: answers[2]};
    });
  }

  // What the page starts from where it builds a change itself: the same
  // answers, made here. Steps need gdb on the learner's machine.
  function openInPage(lesson, manifest) {
    pageBuilds = !manifest.missing;
    var info = {
      inPage: true,
      sandbox: manifest.missing ? {ok: false, message: "this book was built without its compiler, which needs " +
        "Debian's packages " + manifest.missing + " (sudo apt-get install " + manifest.missing + "), then the " +
        "book built again"} : {ok: true},
      gdb: {ok: false, message: "stepping through a change needs the workbench on your own machine: ./run book " +
        "in the course's folder"},
      limits: Course.bench.inpage.limits,
      bounds: {},
    };
    return {inPage: true, info: info,
      lesson: {lesson: lesson, source: Course.source.text(), sessions: [], one_folder: false}};
  }

  // The names of a lesson's files that a run may be sent (the API's folderFiles).
  function folderNames() {
    var files = schema && schema.$defs.folderFiles;
    return files && files.propertyNames ? files.propertyNames["enum"] : [];
  }

  Course.bench = Course.bench || {};
  Course.bench.api = {url: url, Refusal: Refusal, request: request, bytes: bytes, open: open,
    // Whether the page builds a change itself (no workbench answers).
    pageBuilds: function () { return pageBuilds; },
    folderNames: folderNames};
})();
