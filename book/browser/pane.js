// The "Run it here" pane of a lesson's page: the lesson itself, compiled to
// WebAssembly (NAME.live.js holds it, compressed), runs in the page with what
// the learner types, as at a terminal. The run is a Course.wasi.Run, which
// owns its input and its state and runs the lesson in a worker; the pane
// draws what it reports: output as the lesson writes it, decoded from CP932,
// once a frame, its last TAIL_LINES lines kept and what was cut said at the
// console's top (a line that stays in view); standard error marked as in the transcripts, a typed
// line echoed; a crash as a terminal says it. The lesson's folder is kept in
// the page's storage (wasi.js), one key a lesson.
//
// Entry points (browser/README.md): Course.pane.runModule(bytes) runs other
// WebAssembly in the pane in place of the lesson's, and tells when it ends.
// The pane's element ([data-live]) is sent "live-end" when any run ends
// (Run pressed again too), with detail {status, stopped, typed, eof, given,
// files}: typed, the lines typed, as text; eof, the input was ended; given,
// the run was of a module given to runModule; files, what the folder held
// when the run started (name: Uint8Array).
(function () {
  "use strict";

  var pane = document.querySelector("[data-live]");
  if (!pane) {
    return;
  }
  var Course = window.Course;
  var lesson = pane.getAttribute("data-lesson");
  var consoleView = pane.querySelector(".live-console");
  var input = pane.querySelector(".live-input");
  var runButton = pane.querySelector(".live-run");
  var endButton = pane.querySelector(".live-eof");
  var stopButton = pane.querySelector(".live-stop");
  var statusView = pane.querySelector(".live-status");
  var filesView = pane.querySelector(".live-files");
  var STORAGE_PREFIX = "course-book/live/";
  var STATUS = {starting: "Loading", running: "Running", reading: "Waiting for input"};
  // The console keeps the last TAIL_LINES lines; it is cut once it holds
  // TAIL_SLACK more, so that a cut is seldom.
  var TAIL_LINES = 2000;
  var TAIL_SLACK = 500;

  var module = null;       // what Run starts: the lesson's, or one given to runModule
  var moduleGiven = false; // module is one given to runModule
  var run = null;          // the run shown
  var unavailableText = null;
  var answering = false;   // a line was sent to the waiting lesson: its answer is timed
  var folder = Course.wasi ? new Course.wasi.Folder(STORAGE_PREFIX + lesson) : null;

  function draw(state, text) {
    pane.setAttribute("data-state", state);  // for the style sheet; the run's own state is run.state
    statusView.textContent = text;
    controls();
  }

  // The controls as the run shown allows them.
  function controls() {
    var live = run && !run.over() && !unavailableText;
    input.disabled = !live || run.inputEnded;
    input.placeholder = input.disabled ? "" : "Type a line for the program, then Enter";
    endButton.disabled = input.disabled;
    stopButton.disabled = !live || run.state === "starting";
    runButton.disabled = !!unavailableText;
  }

  // ------------------------------------------------------------ the console

  var pending = [];       // [kind, text] to draw at the next frame
  var pendingLines = 0;
  var frame = 0;          // the frame requested to draw them, 0 for none
  var consoleLines = 0;   // the line ends in the console's text
  var dropped = 0;        // the lines of this run cut from the console, or never sent to it

  function lineEnds(text) {
    var count = 0;
    for (var at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) {
      count++;
    }
    return count;
  }

  // Text of a kind (out, err or kbd) to draw at the next frame; drawn at
  // once when much is waiting (a page in the background draws no frames).
  function queue(kind, text) {
    if (!text) {
      return;
    }
    pending.push([kind, text]);
    pendingLines += lineEnds(text);
    if (pendingLines > TAIL_LINES + TAIL_SLACK) {
      drawPending();
    } else if (!frame) {
      frame = requestAnimationFrame(drawPending);
    }
  }

  function drawPending() {
    if (frame) {
      cancelAnimationFrame(frame);
      frame = 0;
    }
    if (!pending.length) {
      return;
    }
    var drawn = pending;
    pending = [];
    pendingLines = 0;
    drawn.forEach(function (part) { show(part[0], part[1]); });
    if (consoleLines > TAIL_LINES + TAIL_SLACK) {
      cut(consoleLines - TAIL_LINES);
    }
    consoleView.scrollTop = consoleView.scrollHeight;
    if (!performance.getEntriesByName("live-first-output").length) {
      performance.mark("live-first-output");
    }
  }

  // The console's first lines cut, lines of them; the note on its first
  // line says how many are cut in all. Only text holds line ends (the marks
  // of standard error and of what is typed hold none).
  function cut(lines) {
    dropped += lines;
    var node = consoleView.firstChild;
    while (node && lines > 0) {
      var next = node.nextSibling;
      if (node.nodeType === Node.TEXT_NODE) {
        var ends = lineEnds(node.data);
        if (ends <= lines) {
          lines -= ends;
          consoleLines -= ends;
          consoleView.removeChild(node);
        } else {
          var at = -1;
          for (var i = 0; i < lines; i++) {
            at = node.data.indexOf("\n", at + 1);
          }
          node.deleteData(0, at + 1);
          consoleLines -= lines;
          lines = 0;
        }
      } else if (!node.classList.contains("live-dropped")) {
        consoleView.removeChild(node);
      }
      node = next;
    }
    showDropped();
  }

  function cutAll() {
    var note = consoleView.querySelector(".live-dropped");
    dropped += consoleLines;
    consoleLines = 0;
    consoleView.textContent = "";
    if (note) {
      consoleView.appendChild(note);
    }
  }

  function showDropped() {
    var note = consoleView.querySelector(".live-dropped");
    if (!dropped) {
      return;
    }
    if (!note) {
      note = consoleView.insertBefore(document.createElement("span"), consoleView.firstChild);
      note.className = "live-dropped";
      note.setAttribute("lang", "en");
    }
    note.textContent = "[" + dropped.toLocaleString("en") + " earlier line" + (dropped === 1 ? "" : "s") +
      " not shown: the pane keeps the last " + TAIL_LINES + "]";
  }

  // Appends text of a kind (out, err or kbd) where the console ends. The
  // line ends of standard error stay outside its marks, so that the mark's
  // label ends the line the text is on.
  function show(kind, text) {
    if (kind === "err") {
      text.split("\n").forEach(function (part, i) {
        if (i > 0) {
          show("out", "\n");
        }
        if (part) {
          var last = consoleView.lastChild;
          if (!(last && last.nodeName === "SPAN" && last.getAttribute("data-stream") === "stderr")) {
            last = consoleView.appendChild(document.createElement("span"));
            last.setAttribute("data-stream", "stderr");
          }
          last.appendChild(document.createTextNode(part));
        }
      });
    } else if (kind === "kbd") {
      if (text) {
        consoleView.appendChild(document.createElement("kbd")).textContent = text;
      }
    } else if (text) {
      consoleLines += lineEnds(text);
      var end = consoleView.lastChild;
      if (end && end.nodeType === Node.TEXT_NODE) {
        end.appendData(text);
      } else {
        consoleView.appendChild(document.createTextNode(text));
      }
    }
  }

  // A new run, drawn as it reports; the run shown until the next.
  function newRun() {
    var decoders = {};
    var shown = new Course.wasi.Run(folder);
    function current() { return run === shown; }
    shown.on("output", function (fd, bytes) {
      if (!current()) {
        return;
      }
      var decoder = decoders[fd] = decoders[fd] || new TextDecoder("shift_jis");
      queue(fd === 2 ? "err" : "out", decoder.decode(bytes, {stream: true}));
      if (answering) {
        answering = false;
        performance.mark("live-answer");
        performance.measure("live-typed-to-answer", "live-typed", "live-answer");
      }
    });
    // Lines cut in the worker, between what is shown and what comes: what
    // is shown is cut too, so that the console is always one whole tail.
    shown.on("dropped", function (lines) {
      if (current()) {
        drawPending();
        cutAll();
        dropped += lines;
        showDropped();
      }
    });
    // Echoed as a terminal echoes: the bytes the lesson gets, decoded again,
    // so that a character CP932 lacks shows as its "?".
    shown.on("typed", function (bytes, lineEnd) {
      if (current()) {
        queue("kbd", new TextDecoder("shift_jis").decode(bytes));
        if (lineEnd) {
          queue("out", "\n");
        }
      }
    });
    shown.on("state", function (state) {
      if (current() && STATUS[state]) {
        drawPending();  // what it wrote before it waits is on show when it waits
        draw(state, STATUS[state]);
      }
    });
    shown.on("end", function (status, stopped, crash) {
      if (!current()) {
        return;
      }
      Object.keys(decoders).forEach(function (fd) {
        queue(fd === "2" ? "err" : "out", decoders[fd].decode());
      });
      if (stopped) {
        queue("kbd", "^C");
        drawPending();
        draw("ended", "Stopped, as by Ctrl-C: exit status " + status);
      } else if (crash) {
        // As a shell says it when a program is killed by SIGSEGV, with the
        // status it then gives; the trap itself is for whoever reads the log.
        console.info("The lesson trapped: " + crash);
        drawPending();
        draw("ended", "Segmentation fault: exit status " + status);
      } else {
        drawPending();
        draw("ended", "Exit status " + status);
      }
      showFiles();
      pane.dispatchEvent(new CustomEvent("live-end", {detail: {
        status: status, stopped: stopped, crashed: !!crash, typed: texts(shown.typed), eof: shown.inputEnded,
        given: shown.given, files: shown.files || {}}}));
    });
    shown.on("failed", function (error) {
      if (current()) {
        drawPending();
        draw("failed", "The lesson stopped on an error of the page's: " + error);
      }
    });
    return shown;
  }

  // Starts the run shown, once there is a module: a first run keeps what
  // was typed while the lesson loaded.
  function start() {
    folder.load();  // as stored, whatever an earlier run left unfinished
    showFiles();
    run.files = {};  // what the folder held as the run started, for live-end
    folder.files.forEach(function (file, name) { run.files[name] = file.data.slice(); });
    answering = false;
    run.given = moduleGiven;
    return run.start(module);
  }

  function texts(lines) {
    return lines.map(function (line) { return new TextDecoder("shift_jis").decode(line); });
  }

  // A new run of the module in the pane, its console cleared.
  function restart() {
    if (run && !run.over()) {
      run.stop();
    }
    consoleView.textContent = "";
    pending = [];
    pendingLines = consoleLines = dropped = 0;
    run = newRun();
    draw("running", STATUS.running);  // as soon as Run is pressed, as at a terminal
    return start();
  }

  // ------------------------------------------------------------ input

  function send(text, lineEnd) {
    if (run.state === "reading") {
      performance.mark("live-typed");
      answering = true;
    }
    run.type(Course.cp932.encode(text), lineEnd);
  }

  function endInput() {
    if (input.value) {
      send(input.value, false);  // as Ctrl-D sends a line begun
      input.value = "";
    }
    run.endInput();
    controls();
  }

  function stop() {
    if (run && !run.over() && run.state !== "starting") {
      run.stop();
    }
  }

  // Enter submits the input's form, on a phone's keyboard too; an IME's
  // Enter, which ends a conversion, does not.
  input.form.addEventListener("submit", function (event) {
    event.preventDefault();
    if (input.disabled) {
      return;
    }
    var text = input.value;
    input.value = "";
    send(text, true);
  });
  input.addEventListener("keydown", function (event) {
    if (event.isComposing || event.keyCode === 229) {
      return;
    }
    if (event.ctrlKey && !event.altKey && !event.metaKey && (event.key === "d" || event.key === "D")) {
      event.preventDefault();
      endInput();
    } else if (event.ctrlKey && !event.altKey && !event.metaKey && (event.key === "c" || event.key === "C")
               && input.selectionStart === input.selectionEnd) {
      event.preventDefault();  // Ctrl-C with nothing selected to copy: as at a terminal
      stop();
    }
  });
  endButton.addEventListener("click", endInput);
  stopButton.addEventListener("click", stop);
  runButton.addEventListener("click", function () {
    if (module) {
      restart();
      input.focus({preventScroll: true});
    }
  });

  // ------------------------------------------------------------ the folder

  function showFiles() {
    if (!filesView || !folder) {
      return;
    }
    var list = filesView.querySelector(".live-file-list");
    list.textContent = "";
    folder.files.forEach(function (file, name) {
      var item = list.appendChild(document.createElement("li"));
      item.appendChild(document.createElement("code")).textContent = name;
      item.appendChild(document.createTextNode(" holding "));
      var content = item.appendChild(document.createElement("code"));
      content.setAttribute("lang", "ja");
      content.className = "live-file-content";
      content.textContent = new TextDecoder("shift_jis").decode(file.data);
    });
    filesView.hidden = folder.files.size === 0;
  }

  if (folder) {
    folder.onchange = showFiles;
  }
  if (filesView) {
    filesView.querySelector(".live-clear").addEventListener("click", function () {
      folder.clear();  // shown again by the folder's onchange
    });
    if (folder && !folder.storage) {
      filesView.querySelector(".live-kept").textContent =
        "This browser keeps nothing for the page: the folder lasts until the page is closed.";
    }
  }
  window.addEventListener("storage", function (event) {
    if (folder && event.key === folder.key) {
      folder.load();  // another page of the book changed it
      showFiles();
    }
  });

  // ------------------------------------------------------------ the module

  function unavailable(text) {
    unavailableText = text;
    pane.querySelector(".live-unavailable").textContent = text;
    draw("missing", "Not available");
  }

  // The module from its gzip in base64, decoded by the browser itself (a
  // data: address, which a page from file:// may fetch) and compiled as it
  // is decompressed.
  function compile(base64) {
    return fetch("data:application/gzip;base64," + base64).then(function (response) {
      var stream = response.body.pipeThrough(new DecompressionStream("gzip"));
      var wasm = new Response(stream, {headers: {"Content-Type": "application/wasm"}});
      if (WebAssembly.compileStreaming) {
        return WebAssembly.compileStreaming(wasm);
      }
      return wasm.arrayBuffer().then(function (bytes) { return WebAssembly.compile(bytes); });
    });
  }

  // Entry point: runs bytes (a WebAssembly module built as the web build
  // builds a lesson) in the pane in place of the lesson's, until Run is
  // pressed for another or the page is left. A promise of {status, typed,
  // eof} when that run ends: its exit status (130 when stopped), the lines
  // typed in it, as text, and whether its input was ended.
  function runModule(bytes) {
    return WebAssembly.compile(bytes).then(function (compiled) {
      unavailableText = null;
      pane.querySelector(".live-unavailable").textContent = "";
      module = compiled;
      moduleGiven = true;
      restart();
      var ran = run;
      return new Promise(function (resolve) {
        ran.on("end", function (status) {
          resolve({status: status, typed: texts(ran.typed), eof: ran.inputEnded});
        });
      });
    });
  }
  Course.pane = {runModule: runModule, lesson: lesson};

  var given = Course.lessonModule;
  var problems = given ? Course.check(given, Course.schemas.module) : [];
  if (problems.length) {
    console.error("The lesson's module does not keep module.schema.json: " + problems.join("; "));
    unavailable("The lesson's module (" + lesson + ".live.js) is not as the book writes it; build the book again.");
  } else if (!given || given.name !== lesson) {
    unavailable("The lesson's module (" + lesson + ".live.js) is missing from the book's folder; " +
                "build the book again.");
  } else if (given.missing) {
    unavailable("This book was built without the lessons compiled to WebAssembly, which need Debian's packages " +
                given.missing + " (sudo apt-get install " + given.missing + "), then the book configured and built " +
                "again (cmake --workflow --preset book).");
  } else if (!window.WebAssembly || !window.DecompressionStream || !Course.wasi || !Course.cp932) {
    unavailable("This browser cannot run the lesson: it needs WebAssembly and DecompressionStream " +
                "(Chrome or Edge 80, Firefox 113, Safari 16.4, or later).");
  } else {
    // The first run takes what is typed while the lesson loads.
    run = newRun();
    draw("loading", "Loading");
    compile(given.gzip).then(function (compiled) {
      if (module) {
        return;  // runModule came first
      }
      module = compiled;
      start();
    }).catch(function (error) {
      unavailable("The lesson could not be loaded: " + error);
    });
  }
  showFiles();
})();
