// A run of a lesson compiled to WebAssembly, and the system calls (WASI,
// wasi_snapshot_preview1) it makes. Course.wasi.Run owns a run (its input,
// the end of input, its state) and reports what happens as events, which the
// pane (pane.js) draws; the lesson itself runs in a Web Worker of its own, so
// that the page answers whatever the lesson does and Stop ends it at once
// (the worker is terminated). The worker's script is engine() below, made a
// Blob from its own source text: a page opened from disk may not start a
// worker from a file, but it may from a Blob.
//
// In the worker, a lesson reads standard input as if it could wait: when no
// line has been typed yet, the read unwinds the lesson's stack (the web
// build's asyncify), the worker waits for a message from the page, and
// rewinds the stack once a line comes. A file stored (closed, renamed or
// removed) waits so too, for the page's answer: the lesson's folder is a
// Folder, kept in the page's storage, which a worker cannot reach. This works
// from file:// and served alike; waiting with Atomics on a SharedArrayBuffer
// would need a cross-origin isolated page, which a page from disk is not.
(function () {
  "use strict";

  // ------------------------------------------------------------ the worker

  // The worker's whole script, run there as its own text; given no scope
  // (in the page), it only gives its constants.
  function engine(scope) {
    var ERRNO = {
      SUCCESS: 0, ACCES: 2, BADF: 8, EXIST: 20, INVAL: 28, IO: 29, ISDIR: 31, NOENT: 44,
      NOSPC: 51, NOSYS: 52, NOTDIR: 54, SPIPE: 70, NOTCAPABLE: 76,
    };
    var INTERRUPTED = 130;  // 128 + SIGINT, the status after Ctrl-C at a terminal
    var SEGV = 139;         // 128 + SIGSEGV, the status a shell shows after a crash
    if (!scope) {
      return {ERRNO: ERRNO, INTERRUPTED: INTERRUPTED, SEGV: SEGV};
    }
    var FILETYPE = {CHARACTER_DEVICE: 2, DIRECTORY: 3, REGULAR_FILE: 4};
    var RIGHT_FD_READ = 2, RIGHT_FD_SEEK = 4, RIGHT_FD_TELL = 32, RIGHT_FD_WRITE = 64;
    var OFLAG_CREAT = 1, OFLAG_DIRECTORY = 2, OFLAG_EXCL = 4, OFLAG_TRUNC = 8;
    var FDFLAG_APPEND = 1;
    var ALL_RIGHTS = 0x1fffffff;
    var TERMINAL_RIGHTS = ALL_RIGHTS & ~(RIGHT_FD_SEEK | RIGHT_FD_TELL);  // what makes isatty() true
    var FOLDER_FD = 3;          // the one folder the lesson sees, its current directory
    var FILE_LIMIT = 1 << 20;   // a file may hold 1 MiB; more is a full disk
    var STACK_ROOM = 64 * 1024; // the size of course_live_stack (book/wasm/stack.cpp)
    // Output is sent to the page at once, up to SENDS_AT_ONCE sendings in
    // SEND_EVERY_MS (a frame's time), then at most once in that time
    // (FLOOD_EVERY_MS while lines are cut, which no one reads at that pace);
    // between two sendings no more than its last lines and bytes are kept:
    // a lesson that writes without end sends what the page can draw, never
    // a flood. What is held is sent with the next write or read, or at the
    // end: the module runs in this worker's thread, so no timer fires while
    // it computes, and a few lines before a long computation are sent at
    // once for that reason.
    var SEND_EVERY_MS = 16;
    // The calls in which a lesson may wait for the page (book/wasm/module.cmake's).
    var WAITS = ["fd_read", "fd_close", "path_rename", "path_unlink_file"];
    var SENDS_AT_ONCE = 8;
    var FLOOD_EVERY_MS = 100;
    var TAIL_LINES = 2000;
    var TAIL_BYTES = 256 * 1024;

    // A trap of the module, as opposed to a fault of this script: wasm's
    // RuntimeError (unreachable, a memory access out of bounds), and the
    // engine's stack running out (RangeError in Chromium, InternalError in
    // Firefox: "too much recursion").
    function isTrap(error) {
      return error instanceof WebAssembly.RuntimeError || error instanceof RangeError ||
        (error && error.name === "InternalError");
    }

    // ---------------------------------------------------------- the calls

    // The table of calls through which the lesson is answered: each WASI call
    // by its name, called with the lesson and the call's own arguments,
    // giving an errno. Only tests change it (through the faults the page
    // sends, Course.wasi.faults), to make one fail; a call the table lacks
    // fails as one the system lacks (NOSYS).
    function none() { return ERRNO.SUCCESS; }
    function noneSizes(lesson, count, size) {
      // A lesson has no arguments and no environment: none of either, in no bytes.
      var view = lesson.view();
      view.setUint32(count, 0, true);
      view.setUint32(size, 0, true);
      return ERRNO.SUCCESS;
    }
    var calls = {
      args_sizes_get: noneSizes,
      args_get: none,
      environ_sizes_get: noneSizes,
      environ_get: none,
      proc_exit: function (lesson, status) {
        throw new Exit(status);
      },
      fd_read: function (lesson, fd, iovs, count, read) { return lesson.fdRead(fd, iovs, count, read); },
      fd_write: function (lesson, fd, iovs, count, written) { return lesson.fdWrite(fd, iovs, count, written); },
      fd_close: function (lesson, fd) { return lesson.fdClose(fd); },
      fd_seek: function (lesson, fd, offset, whence, position) {
        return lesson.fdSeek(fd, offset, whence, position);
      },
      fd_fdstat_get: function (lesson, fd, stat) { return lesson.fdStat(fd, stat); },
      fd_filestat_get: function (lesson, fd, stat) { return lesson.fileStat(fd, stat); },
      fd_sync: function (lesson, fd) { return lesson.fds.has(fd) ? ERRNO.SUCCESS : ERRNO.BADF; },
      fd_prestat_get: function (lesson, fd, prestat) {
        if (fd !== FOLDER_FD) {
          return ERRNO.BADF;
        }
        var view = lesson.view();
        view.setUint8(prestat, 0);  // a directory
        view.setUint32(prestat + 4, 1, true);
        return ERRNO.SUCCESS;
      },
      fd_prestat_dir_name: function (lesson, fd, path, length) {
        if (fd !== FOLDER_FD) {
          return ERRNO.BADF;
        }
        if (length >= 1) {
          lesson.view().setUint8(path, 0x2e);  // "."
        }
        return ERRNO.SUCCESS;
      },
      path_open: function (lesson, fd, lookup, path, pathLength, oflags, rightsBase, rightsInheriting, fdflags,
        opened) {
        return lesson.pathOpen(fd, lesson.text(path, pathLength), oflags, rightsBase, fdflags, opened);
      },
      path_rename: function (lesson, fd, from, fromLength, toFd, to, toLength) {
        return lesson.pathRename(fd, lesson.text(from, fromLength), toFd, lesson.text(to, toLength));
      },
      path_unlink_file: function (lesson, fd, path, length) {
        return lesson.pathUnlink(fd, lesson.text(path, length));
      },
      path_filestat_get: function (lesson, fd, lookup, path, length, stat) {
        return lesson.pathStat(fd, lesson.text(path, length), stat);
      },
      clock_time_get: function (lesson, id, precision, time) {
        lesson.view().setBigUint64(time, BigInt(Math.round(Date.now() * 1e6)), true);
        return ERRNO.SUCCESS;
      },
      random_get: function (lesson, at, length) {
        scope.crypto.getRandomValues(lesson.bytes(at, length));
        return ERRNO.SUCCESS;
      },
      sched_yield: none,
      poll_oneoff: function (lesson, subscriptions, events, count, given) {
        return lesson.poll(subscriptions, events, count, given);
      },
    };

    function Exit(status) {
      this.status = status;
    }

    // ---------------------------------------------------------- the lesson

    // The lesson as it runs in the worker: its module, its input, its copy
    // of the folder's files (name to {data}), its descriptors. It tells the
    // page, by post(message): {output: [[fd, bytes], ...], dropped: lines}
    // (dropped: lines written and never sent, cut to keep the tail), {state},
    // {exit: status}, {trap: text}, {failed: text} and {store: files}.
    function Lesson(given) {
      this.queued = given.queued.slice();  // lines typed and not yet read
      this.received = given.received;      // the page's messages of input, lines and their end
      this.inputEnded = given.inputEnded;
      this.files = filesOf(given.files);
      this.fds = new Map([[0, {kind: "stdin"}], [1, {kind: "stdout"}], [2, {kind: "stderr"}],
        [FOLDER_FD, {kind: "folder"}]]);
      this.nextFd = FOLDER_FD + 1;
      this.exports = null;
      this.stack = 0;
      this.done = false;
      this.waiting = null;     // what the unwound lesson waits for: "input" or "store"
      this.answer = null;      // the errno the waited-for call gives once rewound
      this.rewinding = false;
      this.promising = false;  // it waits through the engine's suspension, not asyncify (start)
      this.resume = null;      // while it waits so: what goes on from the call it waits in
      // Output not yet sent: its bytes, the first length of out, in parts
      // [fd, end] (the bytes from the part before's end to end went to fd).
      this.out = new Uint8Array(2 * TAIL_BYTES);
      this.length = 0;
      this.parts = [];
      this.lines = 0;          // the line ends in it
      this.dropped = 0;
      this.sentAt = 0;
      this.windowAt = 0;       // when the sendings of this frame's time began
      this.windowSends = 0;    // and how many there were
      this.flooding = false;   // the last sending cut lines
    }

    function filesOf(given) {
      var files = new Map();
      Object.keys(given).forEach(function (name) { files.set(name, {data: given[name]}); });
      return files;
    }

    Lesson.prototype.start = function (module) {
      var self = this;
      this.module = module;
      // The book's modules wait through asyncify (book/wasm/module.cmake);
      // one the page built itself has no such step, and waits through the
      // engine's own suspension (JavaScript Promise Integration).
      this.promising = WebAssembly.Module.exports(module).every(function (entry) {
        return entry.name !== "asyncify_start_unwind";
      });
      if (this.promising && !(WebAssembly.Suspending && WebAssembly.promising)) {
        this.finish({failed: "This browser cannot run a program built in the page: it lacks WebAssembly's " +
                     "JavaScript Promise Integration, which Chromium 137 and Firefox 139 or later have."});
        return Promise.resolve();
      }
      return WebAssembly.instantiate(module, this.imports()).then(function (instance) {
        self.exports = instance.exports;
        scope.postMessage({state: "running"});
        if (self.promising) {
          WebAssembly.promising(self.exports._start)().then(function () {
            self.finish({exit: 0});
          }, function (error) {
            self.ended(error);
          });
        } else {
          self.stack = self.exports.course_live_stack.value;
          self.go(false);
        }
      }).catch(function (error) {
        self.finish({failed: String(error)});
      });
    };

    // How the lesson's run ended, when it threw.
    Lesson.prototype.ended = function (error) {
      if (error instanceof Exit) {
        this.finish({exit: error.status});
      } else if (isTrap(error)) {
        this.finish({trap: String(error)});
      } else {
        this.finish({failed: String(error)});
      }
    };

    // Runs the lesson until it ends or waits; rewinding, from the call it
    // waits in.
    Lesson.prototype.go = function (rewinding) {
      while (!this.done) {
        if (rewinding) {
          this.exports.asyncify_start_rewind(this.stack);
          this.rewinding = true;
        }
        this.waiting = null;
        try {
          this.exports._start();
        } catch (error) {
          this.ended(error);
          return;
        }
        if (!this.waiting) {
          this.finish({exit: 0});  // main returned 0: _start returns without proc_exit
          return;
        }
        this.exports.asyncify_stop_unwind();
        if (this.paused()) {
          return;
        }
        rewinding = true;  // typed while it ran: it reads on at once
      }
    };

    // The lesson waits: the page is told what for. False where it need not
    // wait, having been typed to while it ran.
    Lesson.prototype.paused = function () {
      if (this.waiting === "store") {
        this.send();
        var files = {};
        this.files.forEach(function (file, name) { files[name] = file.data; });
        scope.postMessage({store: files});
        return true;  // until the page's answer (stored)
      }
      if (!this.ready()) {
        this.send();
        scope.postMessage({state: "reading", received: this.received});
        return true;
      }
      return false;
    };

    // The page's answer came: the lesson goes on from the call it waits in.
    Lesson.prototype.proceed = function () {
      if (!this.promising) {
        this.go(true);
        return;
      }
      var resume = this.resume;
      this.resume = null;
      if (resume) {
        resume();
      }
    };

    Lesson.prototype.finish = function (message) {
      if (!this.done) {
        this.done = true;
        this.send();
        scope.postMessage(message);
      }
    };

    Lesson.prototype.ready = function () {
      return this.queued.length > 0 || this.inputEnded;
    };

    // What the page sends: {type: bytes}, {endInput: true}, {stored, files}.
    Lesson.prototype.message = function (message) {
      if (this.done) {
        return;
      }
      if (message.type) {
        this.queued.push(message.type);
        this.received++;
      } else if (message.endInput) {
        this.inputEnded = true;
        this.received++;
      } else if (message.stored !== undefined && this.waiting === "store") {
        this.files = filesOf(message.files);  // as stored: the page's storage may have refused
        this.answer = message.stored ? ERRNO.SUCCESS : this.storeFails;
        scope.postMessage({state: "running"});
        this.proceed();
        return;
      }
      if (this.waiting === "input" && this.ready()) {
        scope.postMessage({state: "running"});
        this.proceed();
      }
    };

    // The lesson unwinds from the call it is in, to wait for what.
    Lesson.prototype.unwind = function (what) {
      this.waiting = what;
      if (this.promising) {
        return;  // the call's suspending wrapper waits (imports)
      }
      var view = this.view();
      view.setUint32(this.stack, this.stack + 8, true);
      view.setUint32(this.stack + 4, this.stack + STACK_ROOM, true);
      this.exports.asyncify_start_unwind(this.stack);
    };

    // The folder is to be stored by the page; the call gives errno if the
    // storage refuses. Called where the call returns.
    Lesson.prototype.store = function (errno) {
      this.storeFails = errno;
      this.unwind("store");
      return ERRNO.SUCCESS;
    };

    // At most one line, as a terminal's read gives; an empty array at the end
    // of input; null while there is nothing to read.
    Lesson.prototype.input = function (room) {
      if (!this.queued.length) {
        return this.inputEnded ? new Uint8Array(0) : null;
      }
      var line = this.queued[0];
      if (line.length <= room) {
        this.queued.shift();
        return line;
      }
      this.queued[0] = line.subarray(room);
      return line.subarray(0, room);
    };

    function lineEnds(bytes, from, to) {
      var count = 0;
      for (var i = from; i < to; i++) {
        if (bytes[i] === 0x0a) {
          count++;
        }
      }
      return count;
    }

    // Output for the page: kept in one buffer, its oldest cut to the tail
    // once it holds twice the tail, and sent once SEND_EVERY_MS have passed
    // since the last sending. bytes may be a view of the lesson's memory.
    Lesson.prototype.output = function (fd, bytes) {
      if (bytes.length > TAIL_BYTES) {
        this.drop(this.length);
        this.dropped += lineEnds(bytes, 0, bytes.length - TAIL_BYTES);
        bytes = bytes.subarray(bytes.length - TAIL_BYTES);
      } else if (this.length + bytes.length > this.out.length) {
        this.cut();
      }
      this.out.set(bytes, this.length);
      this.lines += lineEnds(bytes, 0, bytes.length);
      this.length += bytes.length;
      var last = this.parts[this.parts.length - 1];
      if (last && last[0] === fd) {
        last[1] = this.length;
      } else {
        this.parts.push([fd, this.length]);
      }
      if (this.lines > 2 * TAIL_LINES) {
        this.cut();
      }
      var now = performance.now();
      if (now - this.windowAt >= SEND_EVERY_MS) {
        this.windowAt = now;
        this.windowSends = 0;
      }
      if (this.flooding ? now - this.sentAt >= FLOOD_EVERY_MS : this.windowSends < SENDS_AT_ONCE) {
        this.windowSends++;
        this.send();
      }
    };

    // The oldest lines cut, so that no more than the tail is left.
    Lesson.prototype.cut = function () {
      var at = 0;
      for (var over = this.lines - TAIL_LINES; over > 0; over--) {
        at = this.out.indexOf(0x0a, at) + 1;
      }
      if (this.length - at > TAIL_BYTES) {
        var from = this.length - TAIL_BYTES;
        var end = this.out.indexOf(0x0a, from);
        at = end >= 0 && end < this.length - 1 ? end + 1 : from;
      }
      this.drop(at);
    };

    // The first count bytes of what is not yet sent dropped.
    Lesson.prototype.drop = function (count) {
      if (!count) {
        return;
      }
      var cut = lineEnds(this.out, 0, count);
      this.dropped += cut;
      this.lines -= cut;
      this.out.copyWithin(0, count, this.length);
      this.length -= count;
      this.parts = this.parts.filter(function (part) {
        part[1] -= count;
        return part[1] > 0;
      });
    };

    Lesson.prototype.send = function () {
      this.sentAt = performance.now();
      if (!this.length && !this.dropped) {
        return;
      }
      var start = 0;
      var output = this.parts.map(function (part) {
        var bytes = this.out.slice(start, part[1]);
        start = part[1];
        return [part[0], bytes];
      }, this);
      this.flooding = this.dropped > 0;
      var buffers = output.map(function (part) { return part[1].buffer; });
      scope.postMessage({output: output, dropped: this.dropped}, buffers);
      this.parts = [];
      this.length = this.lines = this.dropped = 0;
    };

    Lesson.prototype.view = function () {
      return new DataView(this.exports.memory.buffer);
    };

    Lesson.prototype.bytes = function (at, length) {
      return new Uint8Array(this.exports.memory.buffer, at, length);
    };

    // A name the lesson passes (UTF-8), such as a path.
    Lesson.prototype.text = function (at, length) {
      return new TextDecoder("utf-8").decode(this.bytes(at, length).slice());
    };

    // The buffers of an iovec array, as [address, length] pairs.
    Lesson.prototype.buffers = function (iovs, count) {
      var view = this.view();
      var list = [];
      for (var i = 0; i < count; i++) {
        list.push([view.getUint32(iovs + 8 * i, true), view.getUint32(iovs + 8 * i + 4, true)]);
      }
      return list;
    };

    // The module's imports, each WASI call answered through the table of
    // calls as it stands when the call is made. The call the lesson unwound
    // from is called again as its stack is rewound: a read then reads, a
    // store gives the page's answer.
    Lesson.prototype.imports = function () {
      var self = this;
      var imports = {};
      WebAssembly.Module.imports(this.module).forEach(function (entry) {
        if (entry.kind !== "function") {
          return;
        }
        var space = imports[entry.module] = imports[entry.module] || {};
        var name = entry.name;
        var wasi = entry.module === "wasi_snapshot_preview1";
        var answer = space[name] = function () {
          if (self.rewinding) {
            self.exports.asyncify_stop_rewind();
            self.rewinding = false;
            if (self.answer !== null) {
              var answer = self.answer;
              self.answer = null;
              return answer;
            }
          }
          var call = wasi && Object.prototype.hasOwnProperty.call(calls, name) && calls[name];
          if (!call) {
            return ERRNO.NOSYS;
          }
          var args = Array.prototype.slice.call(arguments);
          args.unshift(self);
          return call.apply(null, args);
        };
        if (self.promising && wasi && (WAITS.indexOf(name) >= 0 || name === "poll_oneoff")) {
          space[name] = new WebAssembly.Suspending(function () {
            var args = arguments;
            var attempt = function () {
              self.waiting = null;
              var errno = answer.apply(null, args);
              if (!self.waiting) {
                return errno;  // an errno, or a promise of one (a sleep)
              }
              if (!self.paused()) {
                return attempt();  // typed while it ran
              }
              return new Promise(function (resolve) { self.resume = resolve; }).then(function () {
                if (self.answer !== null) {
                  var given = self.answer;  // the store's
                  self.answer = null;
                  self.waiting = null;
                  return given;
                }
                return attempt();  // the read again, now that there is input
              });
            };
            return attempt();
          });
        }
      });
      return imports;
    };

    var SLEEP_MOST_MS = 60 * 60 * 1000;  // a sleep longer than an hour is an hour (Stop ends it)

    // poll_oneoff, which sleeping calls (nanosleep, sleep, clock_nanosleep):
    // it waits for the earliest of its clocks, then says which have passed;
    // a descriptor's subscription is ready at once. A module the page built
    // sleeps through the engine's suspension; the book's own (asyncify, with
    // no wait here) sleeps in a loop, in its worker.
    Lesson.prototype.poll = function (subscriptions, events, count, given) {
      var view = this.view();
      var soonest = null;
      var clocks = [];
      var others = [];
      for (var i = 0; i < count; i++) {
        var at = subscriptions + 48 * i;
        var tag = view.getUint8(at + 8);
        if (tag === 0) {
          var timeout = Number(view.getBigUint64(at + 24, true)) / 1e6;  // ns to ms
          if (view.getUint16(at + 40, true) & 1) {  // an absolute time, of clock_time_get's
            timeout -= Date.now();
          }
          timeout = Math.min(Math.max(0, timeout), SLEEP_MOST_MS);
          clocks.push([at, timeout]);
          soonest = soonest === null ? timeout : Math.min(soonest, timeout);
        } else {
          others.push(at);
        }
      }
      var self = this;
      function answer(waited) {
        var written = 0;
        var out = self.view();
        clocks.filter(function (clock) { return clock[1] <= waited; }).concat(others.map(function (at) {
          return [at, 0];
        })).forEach(function (entry) {
          var event = events + 32 * written++;
          out.setBigUint64(event, out.getBigUint64(entry[0], true), true);  // its userdata
          out.setUint16(event + 8, ERRNO.SUCCESS, true);
          out.setUint8(event + 10, out.getUint8(entry[0] + 8));
          out.setBigUint64(event + 16, BigInt(0), true);
          out.setUint16(event + 24, 0, true);
        });
        out.setUint32(given, written, true);
        return ERRNO.SUCCESS;
      }
      if (!count) {
        return ERRNO.INVAL;
      }
      if (others.length || !soonest) {
        return answer(0);
      }
      this.send();  // what it wrote before it sleeps is shown while it sleeps
      if (this.promising) {
        return new Promise(function (resolve) {
          setTimeout(function () { resolve(answer(soonest)); }, soonest);
        });
      }
      var end = performance.now() + soonest;
      while (performance.now() < end) {
        // the lesson's own module cannot wait here; its worker is its own
      }
      return answer(soonest);
    };

    Lesson.prototype.fdRead = function (fd, iovs, count, read) {
      var open = this.fds.get(fd);
      if (!open || !(open.kind === "stdin" || (open.kind === "file" && open.read))) {
        return ERRNO.BADF;
      }
      var buffers = this.buffers(iovs, count);
      var room = buffers.reduce(function (sum, buffer) { return sum + buffer[1]; }, 0);
      var data;
      if (open.kind === "stdin") {
        data = this.input(room);
        if (data === null) {
          this.unwind("input");  // nothing typed yet: come back here once there is
          return ERRNO.SUCCESS;
        }
      } else {
        data = open.file.data.subarray(open.position, open.position + room);
        open.position += data.length;
      }
      var done = 0;
      var memory = this.exports.memory.buffer;
      buffers.forEach(function (buffer) {
        var part = data.subarray(done, done + buffer[1]);
        new Uint8Array(memory, buffer[0], part.length).set(part);
        done += part.length;
      });
      this.view().setUint32(read, done, true);
      return ERRNO.SUCCESS;
    };

    Lesson.prototype.fdWrite = function (fd, iovs, count, written) {
      var open = this.fds.get(fd);
      if (!open || open.kind === "stdin" || open.kind === "folder" || (open.kind === "file" && !open.write)) {
        return ERRNO.BADF;
      }
      var buffers = this.buffers(iovs, count);
      var total = buffers.reduce(function (sum, buffer) { return sum + buffer[1]; }, 0);
      if (open.kind !== "file") {
        buffers.forEach(function (buffer) {
          if (buffer[1]) {
            this.output(fd, this.bytes(buffer[0], buffer[1]));
          }
        }, this);
        this.view().setUint32(written, total, true);
        return ERRNO.SUCCESS;
      }
      var joined = new Uint8Array(total);
      var offset = 0;
      buffers.forEach(function (buffer) {
        joined.set(this.bytes(buffer[0], buffer[1]), offset);
        offset += buffer[1];
      }, this);
      var file = open.file;
      var at = open.append ? file.data.length : open.position;
      if (at + total > FILE_LIMIT) {
        return ERRNO.NOSPC;
      }
      if (at + total > file.data.length) {
        var grown = new Uint8Array(at + total);
        grown.set(file.data);
        file.data = grown;
      }
      file.data.set(joined, at);
      open.position = at + total;
      open.changed = true;
      this.view().setUint32(written, total, true);
      return ERRNO.SUCCESS;
    };

    Lesson.prototype.fdClose = function (fd) {
      var open = this.fds.get(fd);
      if (!open) {
        return ERRNO.BADF;
      }
      this.fds.delete(fd);
      if (open.kind === "file" && open.changed) {
        return this.store(ERRNO.NOSPC);
      }
      return ERRNO.SUCCESS;
    };

    Lesson.prototype.fdSeek = function (fd, offset, whence, position) {
      var open = this.fds.get(fd);
      if (!open) {
        return ERRNO.BADF;
      }
      if (open.kind !== "file") {
        return ERRNO.SPIPE;
      }
      var base = whence === 0 ? 0 : whence === 1 ? open.position : open.file.data.length;
      var target = base + Number(offset);
      if (target < 0) {
        return ERRNO.INVAL;
      }
      open.position = target;
      this.view().setBigUint64(position, BigInt(target), true);
      return ERRNO.SUCCESS;
    };

    // What an open descriptor is: the folder, a file in it, or the terminal.
    function fileType(open) {
      return open.kind === "folder" ? FILETYPE.DIRECTORY
        : open.kind === "file" ? FILETYPE.REGULAR_FILE : FILETYPE.CHARACTER_DEVICE;
    }

    Lesson.prototype.fdStat = function (fd, stat) {
      var open = this.fds.get(fd);
      if (!open) {
        return ERRNO.BADF;
      }
      var view = this.view();
      var type = fileType(open);
      // Standard input, output and error are a terminal, as when the lesson
      // was recorded: its standard output is then written line by line.
      var rights = type === FILETYPE.CHARACTER_DEVICE ? TERMINAL_RIGHTS : ALL_RIGHTS;
      view.setUint8(stat, type);
      view.setUint16(stat + 2, open.append ? FDFLAG_APPEND : 0, true);
      view.setBigUint64(stat + 8, BigInt(rights), true);
      view.setBigUint64(stat + 16, BigInt(ALL_RIGHTS), true);
      return ERRNO.SUCCESS;
    };

    Lesson.prototype.writeStat = function (stat, type, size) {
      var view = this.view();
      for (var i = 0; i < 64; i += 8) {
        view.setBigUint64(stat + i, 0n, true);
      }
      view.setBigUint64(stat + 8, 1n, true);  // ino
      view.setUint8(stat + 16, type);
      view.setBigUint64(stat + 24, 1n, true);  // nlink
      view.setBigUint64(stat + 32, BigInt(size), true);
    };

    Lesson.prototype.fileStat = function (fd, stat) {
      var open = this.fds.get(fd);
      if (!open) {
        return ERRNO.BADF;
      }
      this.writeStat(stat, fileType(open), open.kind === "file" ? open.file.data.length : 0);
      return ERRNO.SUCCESS;
    };

    // A name in the folder; null for anything else (a path with a folder in it).
    function plainName(name) {
      return name && name !== "." && name !== ".." && name.indexOf("/") < 0 ? name : null;
    }

    Lesson.prototype.pathStat = function (fd, path, stat) {
      if (fd !== FOLDER_FD) {
        return ERRNO.BADF;
      }
      if (path === ".") {
        this.writeStat(stat, FILETYPE.DIRECTORY, 0);
        return ERRNO.SUCCESS;
      }
      var name = plainName(path);
      var file = name && this.files.get(name);
      if (!file) {
        return ERRNO.NOENT;
      }
      this.writeStat(stat, FILETYPE.REGULAR_FILE, file.data.length);
      return ERRNO.SUCCESS;
    };

    Lesson.prototype.pathOpen = function (fd, path, oflags, rightsBase, fdflags, opened) {
      if (fd !== FOLDER_FD) {
        return ERRNO.BADF;
      }
      var name = plainName(path);
      if (!name) {
        return path === "." ? ERRNO.ISDIR : ERRNO.NOENT;
      }
      if (oflags & OFLAG_DIRECTORY) {
        return ERRNO.NOTDIR;
      }
      var rights = Number(BigInt.asUintN(32, BigInt(rightsBase)));
      var write = (rights & RIGHT_FD_WRITE) !== 0;
      var file = this.files.get(name);
      if (file && (oflags & OFLAG_CREAT) && (oflags & OFLAG_EXCL)) {
        return ERRNO.EXIST;
      }
      var changed = false;
      if (!file) {
        if (!(oflags & OFLAG_CREAT)) {
          return ERRNO.NOENT;
        }
        file = {data: new Uint8Array(0)};
        this.files.set(name, file);
        changed = true;
      } else if ((oflags & OFLAG_TRUNC) && write) {
        file.data = new Uint8Array(0);
        changed = true;
      }
      var number = this.nextFd++;
      this.fds.set(number, {kind: "file", name: name, file: file, position: 0, read: (rights & RIGHT_FD_READ) !== 0,
        write: write, append: (fdflags & FDFLAG_APPEND) !== 0, changed: changed});
      this.view().setUint32(opened, number, true);
      return ERRNO.SUCCESS;
    };

    Lesson.prototype.pathRename = function (fd, from, toFd, to) {
      if (fd !== FOLDER_FD || toFd !== FOLDER_FD) {
        return ERRNO.BADF;
      }
      var source = plainName(from);
      var target = plainName(to);
      var file = source && this.files.get(source);
      if (!file || !target) {
        return ERRNO.NOENT;
      }
      this.files.delete(source);
      this.files.set(target, file);
      return this.store(ERRNO.NOSPC);
    };

    Lesson.prototype.pathUnlink = function (fd, path) {
      if (fd !== FOLDER_FD) {
        return ERRNO.BADF;
      }
      var name = plainName(path);
      if (!name || !this.files.has(name)) {
        return ERRNO.NOENT;
      }
      this.files.delete(name);
      return this.store(ERRNO.IO);
    };

    // The page's messages: {start: module, queued, inputEnded, files,
    // faults}, then the lesson's (Lesson.message).
    var lesson = null;
    scope.onmessage = function (event) {
      var message = event.data;
      if (message.start) {
        if (message.faults) {
          new Function("calls", "E", message.faults)(calls, ERRNO);  // a test's faults
        }
        lesson = new Lesson(message);
        lesson.start(message.start);
      } else if (lesson) {
        lesson.message(message);
      }
    };
    return null;
  }

  var constants = engine(null);
  var ERRNO = constants.ERRNO;
  var INTERRUPTED = constants.INTERRUPTED;
  var SEGV = constants.SEGV;

  function bytesToText(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return text;
  }

  function textToBytes(text) {
    var bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) {
      bytes[i] = text.charCodeAt(i) & 0xff;
    }
    return bytes;
  }

  // ------------------------------------------------------------ the folder

  // The files of one lesson's folder, each name with its bytes, kept in the
  // page's storage (localStorage) under key, one key a lesson. What a lesson
  // changes is stored when a file it wrote is closed, renamed or removed;
  // when the storage refuses (it is full), the folder goes back to what is
  // stored and the call fails, so the storage and the folder never differ.
  // The storage is written through the table of calls (calls.store, calls.unstore).
  function Folder(key) {
    this.key = key;
    this.files = new Map();
    this.onchange = null;  // called once what is stored has changed
    this.storage = null;
    try {
      this.storage = window.localStorage;
      this.storage.getItem(key);
    } catch (error) {
      this.storage = null;  // no storage here: the files last as long as the page
    }
    this.load();
  }

  Folder.prototype.load = function () {
    this.files = new Map();
    var stored = this.storage && this.storage.getItem(this.key);
    if (!stored) {
      return;
    }
    try {
      var files = JSON.parse(stored);
      Object.keys(files).forEach(function (name) {
        this.files.set(name, {data: textToBytes(String(files[name]))});
      }, this);
    } catch (error) {
      this.files = new Map();  // not the book's: as if there were nothing
    }
  };

  Folder.prototype.changed = function () {
    if (this.onchange) {
      this.onchange();
    }
  };

  // False, with the folder as stored, when the storage refuses.
  Folder.prototype.store = function () {
    var stored = true;
    if (this.storage) {
      var files = {};
      this.files.forEach(function (file, name) { files[name] = bytesToText(file.data); });
      try {
        if (this.files.size) {
          calls.store(this.storage, this.key, JSON.stringify(files));
        } else {
          calls.unstore(this.storage, this.key);
        }
      } catch (error) {
        this.load();
        stored = false;
      }
    }
    this.changed();
    return stored;
  };

  Folder.prototype.clear = function () {
    this.files = new Map();
    return this.store();
  };

  // The files as the worker takes them, name to bytes, and back.
  Folder.prototype.given = function () {
    var files = {};
    this.files.forEach(function (file, name) { files[name] = file.data.slice(); });
    return files;
  };

  Folder.prototype.take = function (files) {
    this.files = new Map();
    Object.keys(files).forEach(function (name) { this.files.set(name, {data: files[name]}); }, this);
  };

  // The page's own calls: the writes of its storage, through which only
  // tests make the storage refuse (tests/book/live_check.py). The lesson's
  // WASI calls are answered in its worker, where Course.wasi.faults, when a
  // test has set it, is run before each run starts: the body of a function
  // of that worker's table (calls) and errnos (E).
  var calls = {
    store: function (storage, key, text) { storage.setItem(key, text); },
    unstore: function (storage, key) { storage.removeItem(key); },
  };

  var workerAddress = null;

  function newWorker() {
    if (!workerAddress) {
      var text = '"use strict";\n(' + engine.toString() + ")(self);\n";
      workerAddress = URL.createObjectURL(new Blob([text], {type: "text/javascript"}));
    }
    return new Worker(workerAddress);
  }

  // ------------------------------------------------------------ a run

  // One run of a lesson in folder (a Folder), its lesson in a worker of its
  // own. It owns its input: lines typed wait in it until the lesson reads
  // them, also before it starts. Its state is one of "starting", "running",
  // "reading" (waits for input), "ended" and "failed". It reports, to the
  // functions given to on(event, f):
  //   output(fd, bytes)        bytes the lesson wrote to standard output (1) or error (2);
  //   dropped(lines)           lines the lesson wrote that were cut before they were sent,
  //                            for the page could not have drawn them;
  //   typed(bytes, lineEnd)    bytes typed, as a terminal echoes them;
  //   state(state)             its state changed;
  //   end(status, stopped, crash)  it ended with that exit status, stopped by stop() or not;
  //                            crash: the trap that ended it (a text), as a signal ends a process;
  //   failed(error)            it stopped on an error of the page's (a text, or an Error).
  function Run(folder) {
    this.folder = folder;
    this.handlers = {};
    this.state = "starting";
    this.queued = [];         // bytes typed before the worker started, a line an entry
    this.inputEnded = false;
    this.typed = [];          // every line typed, as text, for whoever asks afterwards
    this.sent = 0;            // lines typed and ends of input, for the worker to count as it receives them
    this.worker = null;
    try {
      this.booting = newWorker();  // started while the module is compiled, which may take long
    } catch (error) {
      this.booting = error;
    }
  }

  Run.prototype.on = function (event, handler) {
    (this.handlers[event] = this.handlers[event] || []).push(handler);
    return this;
  };

  Run.prototype.emit = function (event) {
    var args = Array.prototype.slice.call(arguments, 1);
    (this.handlers[event] || []).forEach(function (handler) { handler.apply(null, args); });
  };

  Run.prototype.become = function (state) {
    this.state = state;
    this.emit("state", state);
  };

  Run.prototype.over = function () {
    return this.state === "ended" || this.state === "failed";
  };

  // Starts the lesson's module (a WebAssembly.Module) in a worker; a promise
  // of its start.
  Run.prototype.start = function (module) {
    var self = this;
    if (this.over()) {
      return Promise.resolve();
    }
    return new Promise(function (resolve) {
      if (self.booting instanceof Error) {
        self.fail(self.booting);
        resolve();
        return;
      }
      self.worker = self.booting;
      self.booting = null;
      self.worker.onmessage = function (event) {
        if (event.data.state || event.data.failed) {
          resolve();
        }
        self.message(event.data);
      };
      self.worker.onerror = function (event) {
        event.preventDefault();
        resolve();
        self.fail(event.message || "the lesson's worker failed");
      };
      self.worker.postMessage({start: module, queued: self.queued, inputEnded: self.inputEnded, received: self.sent,
        files: self.folder.given(), faults: window.Course.wasi.faults || null});
      self.queued = [];
    });
  };

  Run.prototype.message = function (message) {
    if (this.over()) {
      return;
    }
    if (message.output) {
      if (message.dropped) {
        this.emit("dropped", message.dropped);
      }
      message.output.forEach(function (part) { this.emit("output", part[0], part[1]); }, this);
    } else if (message.state) {
      if (message.state === "reading" && message.received < this.sent) {
        return;  // it waited before it had what was typed since: it reads on
      }
      this.become(message.state);
    } else if (message.store) {
      this.folder.take(message.store);
      var stored = this.folder.store();
      this.worker.postMessage({stored: stored, files: this.folder.given()});
    } else if (message.exit !== undefined) {
      this.end(message.exit, false);
    } else if (message.trap) {
      this.end(SEGV, false, message.trap);
    } else if (message.failed) {
      this.fail(message.failed);
    }
  };

  Run.prototype.end = function (status, stopped, crash) {
    if (this.over()) {
      return;
    }
    this.quit();
    this.become("ended");
    this.emit("end", status, stopped, crash || null);
  };

  Run.prototype.fail = function (error) {
    if (this.over()) {
      return;
    }
    this.quit();
    this.become("failed");
    this.emit("failed", error);
  };

  Run.prototype.quit = function () {
    if (this.booting && !(this.booting instanceof Error)) {
      this.booting.terminate();
    }
    this.booting = null;
    if (this.worker) {
      this.worker.terminate();
      this.worker = null;
    }
  };

  Run.prototype.tell = function (message) {
    if (this.worker) {
      this.worker.postMessage(message);
    }
  };

  // bytes (CP932) typed, and a line end after them if lineEnd.
  Run.prototype.type = function (bytes, lineEnd) {
    if (this.over() || this.inputEnded) {
      return;
    }
    this.emit("typed", bytes, lineEnd);
    this.typed.push(bytes);
    var line = new Uint8Array(bytes.length + (lineEnd ? 1 : 0));
    line.set(bytes);
    if (lineEnd) {
      line[bytes.length] = 0x0a;
    }
    if (line.length) {
      this.input();
      if (this.worker) {
        this.tell({type: line});
      } else {
        this.queued.push(line);
      }
    }
  };

  // Ctrl-D: the input ends (after what was typed).
  Run.prototype.endInput = function () {
    if (this.over()) {
      return;
    }
    this.inputEnded = true;
    this.input();
    this.tell({endInput: true});
  };

  // Something to read is on its way: a lesson waiting for it reads on.
  Run.prototype.input = function () {
    this.sent++;
    if (this.state === "reading") {
      this.become("running");
    }
  };

  // Ctrl-C: the lesson is dropped where it stands, as a signal ends a process.
  Run.prototype.stop = function () {
    this.end(INTERRUPTED, true);
  };

  window.Course.wasi = {Folder: Folder, Run: Run, calls: calls, faults: null, ERRNO: ERRNO,
    INTERRUPTED: INTERRUPTED, SEGV: SEGV};
})();
