// The workbench in the page itself (Course.bench.inpage), where the book is
// served by a plain static web server and no workbench answers: the
// compiler in the book's compiler/ folder (compiler.json) builds a
// learner's edit in a worker of its own (compiler-worker.js), as the web
// build builds a lesson, and the answer is made in the form of the
// workbench's (its API's buildAnswer), for bench-build.js to show and run.
// A build is held to its time: past it, the worker is ended and another
// made for the next.
(function () {
  "use strict";

  var Course = window.Course;
  // The compiler's memory is its module's maximum (book/generator/compiler.py).
  var LIMITS = {source_bytes: 65536, build_seconds: 60, build_memory_bytes: 1 << 30, run_seconds: 0,
    run_output_bytes: 0, run_file_bytes: 1 << 20, builds_at_once: 1, builds_waiting: 0};
  // The web build's flags (cmake/toolchains/wasm32-wasi.cmake, book/wasm/,
  // cmake/CourseSettings.cmake's warnings): no exceptions, a null pointer's
  // access traps.
  var FLAGS = ["-std=c++17", "-Os", "-fno-exceptions", "-fsanitize=null", "-fsanitize-trap=null",
    "-fno-color-diagnostics", "-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Wconversion", "-Wsign-conversion",
    "-Wold-style-cast", "-Wnon-virtual-dtor", "-Woverloaded-virtual", "-Wcast-align", "-Wformat=2",
    "-Wimplicit-fallthrough", "-Wmissing-declarations"];
  var OUTPUT = "lesson.wasm";

  var manifest = null;   // compiler.json, once read
  var worker = null;     // the compiler's worker, once made
  var loaded = null;     // a promise that it has its files
  var waiting = {};      // id -> the resolve of a build under way
  var nextId = 1;
  var progress = null;   // the page's callback of the download's progress
  var lastBuild = {source: null, module: null};  // the last edit built, and its module, compiled

  // A promise of compiler.json: {folder, worker, ...} or {missing}; null
  // where the book has none at all.
  function manifestOf() {
    return fetch("compiler.json", {cache: "no-cache"}).then(function (response) {
      return response.ok ? response.json() : null;
    }, function () { return null; }).then(function (data) {
      manifest = data;
      return data;
    });
  }

  function makeWorker() {
    worker = new Worker(manifest.folder + manifest.worker, {type: "module"});
    loaded = new Promise(function (resolve, reject) {
      worker.onmessage = function (event) {
        var message = event.data;
        if (message.progress && progress) {
          progress(message.progress.done, message.progress.total);
        } else if (message.loaded) {
          resolve(message.loaded.seconds);
        } else if (message.failed) {
          reject(new Error(message.failed));
        } else if (message.built && waiting[message.built.id]) {
          var done = waiting[message.built.id];
          delete waiting[message.built.id];
          done(message.built);
        }
      };
      // The worker itself failed: out of memory, as a compile that grows
      // without end ends. Its builds end with it, and the next build makes
      // another.
      worker.onerror = function (event) {
        event.preventDefault();
        var why = event.message || "the compiler's worker failed";
        var builds = waiting;
        endWorker();
        reject(new Error(why));
        Object.keys(builds).forEach(function (id) { builds[id]({failed: why, output: ""}); });
      };
    });
    worker.postMessage({load: {manifest: manifest, base: new URL(manifest.folder, location.href).href}});
    var made = worker;
    var ready = loaded;
    // A compiler that could not be loaded (its files not fetched) is made
    // afresh by the next build, which may find them.
    ready.catch(function () {
      if (worker === made) {
        endWorker();
      }
    });
    return ready;
  }

  function endWorker() {
    if (worker) {
      worker.terminate();
    }
    worker = loaded = null;
    waiting = {};
  }

  // What the compiler wrote, as the workbench's diagnostics: each message
  // of the edited file (FILE:LINE:COLUMN: severity: text) with the notes
  // under it; notes about other files (the library's headers) are counted,
  // not listed.
  function diagnosticsOf(output, file) {
    var list = [];
    var last = null;
    output.split("\n").forEach(function (line) {
      var found = /^(.*?):(\d+):(\d+): (error|warning|note|fatal error): (.*)$/.exec(line);
      if (!found) {
        found = /^(.*?): (error|warning|note): (.*)$/.exec(line);
        if (!found || /^In file included/.test(line)) {
          return;
        }
        found = [line, found[1], null, null, found[2], found[3]];
      }
      var ours = found[1] === file;
      var entry = {severity: found[4] === "fatal error" ? "error" : found[4], text: found[5],
        line: ours && found[2] ? Number(found[2]) : null, column: ours && found[3] ? Number(found[3]) : null};
      if (!ours && found[2]) {
        entry.file = found[1];
      }
      if (entry.severity === "note" && last) {
        if (ours && (!last.notes || last.notes.length < 20)) {
          last.notes = (last.notes || []).concat([entry]);
        } else {
          last.folded = (last.folded || 0) + 1;
        }
        return;
      }
      list.push(entry);
      last = entry;
    });
    // Those tied to a line of the edit first.
    return list.filter(function (d) { return d.line !== null; }).concat(list.filter(function (d) {
      return d.line === null;
    })).slice(0, 201);
  }

  // The last edit built, compiled, for a comparison of the same edit.
  function remember(source, bytes) {
    var copy = bytes.slice(0);
    lastBuild = {source: null, module: null};
    WebAssembly.compile(copy).then(function (module) {
      lastBuild = {source: source, module: module};
    }, function () {});
  }

  // A promise of the files of the library the lesson is built with (its
  // header, its sources: compiler.json's lessons), their literals CP932
  // escapes as the lesson's are: {name: text}.
  function libraryOf(lesson) {
    var names = (manifest.lessons || {})[lesson] || {};
    var files = {};
    return Promise.all(Object.keys(names).map(function (name) {
      return fetch(manifest.folder + names[name]).then(function (response) {
        if (!response.ok) {
          throw new Error("the lesson's file " + name + " could not be fetched: " + response.status);
        }
        return response.text();
      }).then(function (text) {
        var escape = Course.cp932 && Course.cp932.escapeLiterals;
        var copy = escape ? escape(text, name) : {copy: text};
        if (copy.error) {
          throw new Error(name + ", line " + copy.error.line + ": " + copy.error.message);
        }
        files[name] = copy.copy;
      });
    })).then(function () { return files; });
  }

  // A message's line and byte column of the CP932 copy taken back to the
  // edit's line and column in characters, through the copy's line map
  // ([kind, L, C, l, c] records: from the copy's L C on, the edit's text
  // from l c on, or the escapes of its one character at l c). A compiler
  // numbers the copy's lines as its #line 1 does: the copy's line n + 1.
  function placeInSource(entry, map, source) {
    if (entry.line === null || !map) {
      return;
    }
    var line = entry.line + 1;
    var column = entry.column || 1;
    var found = null;
    for (var i = 0; i < map.length; i++) {
      var record = map[i];
      if (record[1] > line || (record[1] === line && record[2] > column)) {
        break;
      }
      found = record;
    }
    if (!found) {
      return;
    }
    var sourceLine = found[0] === "escape" ? found[3] : found[3] + line - found[1];
    var byteColumn = found[0] === "escape" ? found[4] : line === found[1] ? found[4] + column - found[2] : column;
    var text = source.split("\n")[sourceLine - 1] || "";
    var bytes = new TextEncoder().encode(text).subarray(0, Math.max(0, byteColumn - 1));
    entry.line = sourceLine;
    if (entry.column !== null) {
      entry.column = new TextDecoder("utf-8").decode(bytes).length + 1;
    }
  }

  // The library's words where they mean that the page cannot do a thing,
  // said for a learner, at the learner's line: the page's programs have no
  // threads (libc++'s "not supported on this single threaded system").
  var THREADED = new RegExp("^\\s*#\\s*include\\s*<(thread|mutex|shared_mutex|future|condition_variable|" +
                            "semaphore|latch|barrier|stop_token)>");

  function inLearnersWords(diagnostics, source, lesson) {
    var lines = source.split("\n");
    var at = lines.findIndex(function (line) { return THREADED.test(line); });
    if (at < 0) {
      return diagnostics;
    }
    // libc++ builds it, but a thread it starts fails at once (its error
    // is ENOTSUP), and without exceptions that ends the program.
    var header = THREADED.exec(lines[at])[1];
    var threads = diagnostics.filter(function (d) { return /single threaded system/.test(d.text); });
    var said = {severity: threads.length ? "error" : "warning", line: at + 1, column: 1,
      text: "This page runs a program in one thread: with <" + header + ">, a thread your program starts " +
        "fails, and ends it. To run it, build your change on your own machine: change " + lesson + ".cpp and " +
        "run ./run " + lesson + ", or use the workbench, ./run book."};
    return [said].concat(diagnostics.filter(function (d) { return threads.indexOf(d) < 0; }));
  }

  function part(ok, seconds, diagnostics, more) {
    return Object.assign({ok: ok, seconds: seconds, diagnostics: diagnostics}, more || {});
  }

  // A promise of the answer to a build of source, in the workbench's form.
  function build(lesson, source) {
    var file = lesson + ".cpp";
    var escape = Course.cp932 && Course.cp932.escapeLiterals;
    var copy = escape ? escape(source, file) : {copy: source};
    var started = performance.now();
    if (copy.error) {
      var refused = [{severity: "error", text: copy.error.message, line: copy.error.line,
        column: copy.error.column}];
      return Promise.resolve({id: "", lesson: lesson, native: part(false, 0, refused),
        web: part(false, 0, refused)});
    }
    var files = {};
    files[file] = copy.copy;
    var sources = [file];
    return (manifest ? Promise.resolve(manifest) : manifestOf()).then(function () {
      return Promise.all([loaded || makeWorker(), libraryOf(lesson)]);
    }).then(function (got) {
      Object.keys(got[1]).forEach(function (name) {
        files[name] = got[1][name];
        if (/\.cpp$/.test(name)) {
          sources.push(name);
        }
      });
      var id = nextId++;
      var bound = LIMITS.build_seconds;
      return new Promise(function (resolve) {
        var timer = setTimeout(function () {
          endWorker();
          resolve({limit: "time", output: ""});
        }, bound * 1000);
        waiting[id] = function (built) {
          clearTimeout(timer);
          resolve(built);
        };
        worker.postMessage({build: {id: id, args: ["clang++"].concat(FLAGS, sources, ["-o", OUTPUT]), files: files,
          output: OUTPUT}});
      });
    }).then(function (built) {
      var seconds = (performance.now() - started) / 1000;
      if (built.failed) {
        var stopped = "The compiler stopped (" + built.failed + "): your change may need more memory than " +
          "this page has. Build again, or change less at once.";
        return {id: "", lesson: lesson, native: part(false, seconds, [], {limit: "memory", message: stopped}),
          web: part(false, seconds, [], {limit: "memory", message: stopped})};
      }
      if (built.limit === "memory") {
        endWorker();  // a compiler that ran out of memory is made afresh
        var past = "The build needed more than " + (LIMITS.build_memory_bytes >> 20) + " MiB of memory and " +
          "was stopped.";
        return {id: "", lesson: lesson, native: part(false, seconds, [], {limit: "memory", message: past}),
          web: part(false, seconds, [], {limit: "memory", message: past})};
      }
      if (built.limit) {
        var message = "The build was stopped: it took longer than " + LIMITS.build_seconds + " s.";
        return {id: "", lesson: lesson, native: part(false, seconds, [], {limit: "time", message: message}),
          web: part(false, seconds, [], {limit: "time", message: message})};
      }
      var diagnostics = diagnosticsOf(built.output, file);
      diagnostics.forEach(function (entry) {
        [entry].concat(entry.notes || []).forEach(function (one) { placeInSource(one, copy.map, source); });
      });
      diagnostics = inLearnersWords(diagnostics, source, lesson);
      var raw = built.output ? {raw: built.output.slice(0, 65536)} : {};
      var native = part(built.ok, built.seconds, diagnostics, raw);
      var web = part(built.ok, built.seconds, diagnostics, raw);
      if (built.ok) {
        web.module = URL.createObjectURL(new Blob([built.module], {type: "application/wasm"}));
        remember(source, built.module);
      }
      return {id: "", lesson: lesson, native: native, web: web};
    });
  }

  // ------------------------------------------------------ the comparison

  // The lines of a and b (arrays of texts) matched: [op, a1, a2, b1, b2]
  // runs, op "equal" or "replace" (either side may be empty), from their
  // longest common subsequence.
  function matched(a, b) {
    var n = a.length;
    var m = b.length;
    var longest = [];
    for (var i = n; i >= 0; i--) {
      longest[i] = new Int32Array(m + 1);
      for (var j = m - 1; i < n && j >= 0; j--) {
        longest[i][j] = a[i] === b[j] ? longest[i + 1][j + 1] + 1 : Math.max(longest[i + 1][j], longest[i][j + 1]);
      }
    }
    var runs = [];
    var x = 0;
    var y = 0;
    var from = [0, 0];
    function flush(op) {
      if (x > from[0] || y > from[1]) {
        runs.push([op, from[0], x, from[1], y]);
      }
      from = [x, y];
    }
    while (x < n || y < m) {
      if (x < n && y < m && a[x] === b[y]) {
        flush("replace");
        while (x < n && y < m && a[x] === b[y]) {
          x++;
          y++;
        }
        flush("equal");
      } else if (y >= m || (x < n && longest[x + 1][y] >= longest[x][y + 1])) {
        x++;
      } else {
        y++;
      }
    }
    flush("replace");
    return runs;
  }

  function textOf(line) {
    return line.map(function (part) { return part.text; }).join("");
  }

  // The edited run's lines against the recording's, each marked same,
  // changed, added or removed (the workbench's marks).
  function compareLines(recorded, edited) {
    var out = [];
    matched(recorded.map(textOf), edited.map(textOf)).forEach(function (run) {
      var a1 = run[1], a2 = run[2], b1 = run[3], b2 = run[4];
      var i;
      if (run[0] === "equal") {
        for (i = 0; i < a2 - a1; i++) {
          out.push({mark: "same", line: edited[b1 + i], was: recorded[a1 + i]});
        }
        return;
      }
      var pairs = Math.min(a2 - a1, b2 - b1);
      for (i = 0; i < pairs; i++) {
        out.push({mark: "changed", line: edited[b1 + i], was: recorded[a1 + i]});
      }
      for (i = a1 + pairs; i < a2; i++) {
        out.push({mark: "removed", was: recorded[i]});
      }
      for (i = b1 + pairs; i < b2; i++) {
        out.push({mark: "added", line: edited[i]});
      }
    });
    return out;
  }

  var RUN_SECONDS = 10;
  var RUN_CHARACTERS = 1 << 20;

  // One recorded session typed into module, in folder: a promise of
  // {lines, exit, waiting, error, limit}. A line is typed each time the
  // program waits for one, as the recordings were made; past the last, the
  // input ends where the session's did, else the run is cut at that read.
  function runSession(module, folder, session) {
    return new Promise(function (resolve) {
      var run = new Course.wasi.Run(folder);
      var typed = session.typed.slice();
      var parts = [];
      var characters = 0;
      var decoders = {};
      var outcome = {exit: null, waiting: false};
      function add(kind, text) {
        characters += text.length;
        parts.push({kind: kind, text: text, src: null});
        if (characters > RUN_CHARACTERS && !outcome.error) {
          outcome.error = "It wrote more than " + RUN_CHARACTERS + " characters.";
          outcome.limit = "output";
          run.stop();
        }
      }
      var timer = setTimeout(function () {
        outcome.error = "It ran longer than " + RUN_SECONDS + " s.";
        outcome.limit = "time";
        run.stop();
      }, RUN_SECONDS * 1000);
      run.on("output", function (fd, bytes) {
        var decoder = decoders[fd] = decoders[fd] || new TextDecoder("shift_jis");
        add(fd === 2 ? "err" : "out", decoder.decode(bytes, {stream: true}));
      });
      run.on("typed", function (bytes, lineEnd) {
        add("kbd", new TextDecoder("shift_jis").decode(bytes));
        if (lineEnd) {
          add("out", "\n");
        }
      });
      run.on("state", function (state) {
        if (state !== "reading") {
          return;
        }
        if (typed.length) {
          run.type(Course.cp932.encode(typed.shift()), true);
        } else if (session.eof) {
          run.endInput();
        } else {
          outcome.waiting = true;
          run.stop();
        }
      });
      function done() {
        clearTimeout(timer);
        resolve(Object.assign({lines: linesOf(parts)}, outcome));
      }
      run.on("end", function (status, stopped, crash) {
        if (!stopped) {
          outcome.exit = crash ? null : status;
          if (crash) {
            outcome.signal = "SIGSEGV";
          }
        }
        done();
      });
      run.on("failed", function (error) {
        outcome.error = "It could not run in this page: " + error;
        done();
      });
      run.start(module);
    });
  }

  // Console parts as lines, each a list of parts, as the book's sessions hold them.
  function linesOf(parts) {
    var lines = [[]];
    parts.forEach(function (part) {
      part.text.split("\n").forEach(function (piece, i) {
        if (i > 0) {
          lines.push([]);
        }
        if (piece) {
          var line = lines[lines.length - 1];
          var last = line[line.length - 1];
          if (last && last.kind === part.kind) {
            last.text += piece;
          } else {
            line.push({kind: part.kind, text: piece, src: null});
          }
        }
      });
    });
    if (!lines[lines.length - 1].length) {
      lines.pop();
    }
    return lines;
  }

  // A promise of the comparison of source with the lesson's recordings
  // (NAME.sessions.json beside the page), in the workbench's form.
  function compare(lesson, source) {
    var started = performance.now();
    var moduleOf = lastBuild.source === source ? Promise.resolve(lastBuild.module) : build(lesson, source).then(
      function (answer) {
        if (!answer.web.ok) {
          var error = new Error("Your change did not build: Build and run shows why.");
          error.answer = {build: answer};
          throw error;
        }
        return fetch(answer.web.module).then(function (response) { return response.arrayBuffer(); });
      }).then(function (bytes) { return WebAssembly.compile(bytes); });
    return Promise.all([moduleOf, fetch(lesson + ".sessions.json").then(function (response) {
      return response.json();
    })]).then(function (given) {
      var module = given[0];
      var recorded = given[1].sessions;
      var folder = new Course.wasi.Folder("course-book/compare/" + lesson);
      folder.storage = null;  // the comparison's own, never the pane's
      folder.files = new Map();
      var sessions = [];
      return recorded.reduce(function (before, was) {
        return before.then(function () {
          return runSession(module, folder, was).then(function (ran) {
            var one = {caption: was.caption, typed: was.typed, eof: was.eof, recorded_exit: was.exit,
              exit: ran.exit, lines: ran.error ? [] : compareLines(was.lines, ran.lines), differs: 0};
            if (ran.waiting) {
              one.waiting = true;
            }
            if (ran.signal) {
              one.signal = ran.signal;
            }
            if (ran.error) {
              one.error = ran.error;
              if (ran.limit) {
                one.limit = ran.limit;
              }
            }
            one.differs = one.lines.filter(function (line) { return line.mark !== "same"; }).length;
            sessions.push(one);
          });
        });
      }, Promise.resolve()).then(function () {
        return {lesson: lesson, sessions: sessions, seconds: (performance.now() - started) / 1000};
      });
    });
  }

  Course.bench = Course.bench || {};
  Course.bench.inpage = {
    limits: LIMITS,
    manifest: manifestOf,
    build: build,
    compare: compare,
    // The compiler fetched and made ready, before the first build (Edit
    // asks for it): a promise that settles when it is.
    warm: function () {
      return (manifest ? Promise.resolve(manifest) : manifestOf()).then(function () {
        return manifest && manifest.worker ? loaded || makeWorker() : null;
      }).catch(function () {
        endWorker();  // the build says why
      });
    },
    // fn(done, total): the compiler's files as they arrive, the first time.
    onProgress: function (fn) { progress = fn; },
    stop: endWorker,
  };
})();
