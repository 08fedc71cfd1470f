// The step-through of each recorded session, statement by statement. Off
// until its button is pressed; then the session's transcript shows only
// what was on the console at the step, the statement about to run is lit in
// the source, and a panel shows the lesson's frames, innermost first, with
// their variables. The steps come from the page (script.steps, the step
// format of steps.schema.json, packed by generator/stepdata.py), unpacked
// and checked by Course.steps; the step shown is kept in the URL's
// fragment, #run1-step5.
(function () {
  "use strict";
  var sessions = [];
  var active = null;
  var wide = window.matchMedia ? window.matchMedia("(min-width: 62rem)") : {matches: true};

  var STATES = {
    "new": "just made", "building": "being made", "dying": "being destroyed",
    "gone": "destroyed", "taken": "just taken with new", "released": "given back with delete"
  };

  function make(tag, cls, text) {
    var element = document.createElement(tag);
    if (cls) { element.className = cls; }
    if (text !== undefined) { element.textContent = text; }
    return element;
  }

  function same(a, b) { return JSON.stringify(a) === JSON.stringify(b); }

  // ------------------------------------------------------------ memory

  // The IDs of what a pointer may point to, unique in the page at a step:
  // a block of the free store by its start, a variable, member or element
  // of a frame by its frame's call and its path there. where: {prefix, call,
  // path} of the value being drawn, or null where nothing points to it.
  function blockId(prefix, address) { return prefix + "-block-" + address; }
  function placeId(prefix, call, path) {
    return prefix + "-var-" + call + "-" + path.replace(/[^A-Za-z0-9_]/g, function (c) {
      return "_" + c.charCodeAt(0).toString(16);
    });
  }
  var drawnIds = new Set();  // the IDs of the places drawn in the panel being drawn

  function below(where, piece) {
    if (where && where.inside) {
      return where;
    }
    return where ? {prefix: where.prefix, call: where.call, path: where.path + piece} : null;
  }

  // ------------------------------------------------------------ values

  // Fills container (a dd or an li) with a value; marks what changed since
  // prev, the value at the step before (undefined: nothing to compare).
  function fill(container, node, prev, where) {
    if (where && !where.base) {
      // One ID a place: a member a derived class hides is its base's, drawn first.
      var id = placeId(where.prefix, where.call, where.path);
      if (!drawnIds.has(id)) {
        drawnIds.add(id);
        container.setAttribute("data-target", id);
      }
    }
    var changed = prev !== undefined && !same(node, prev);
    if (typeof node === "string") {
      container.appendChild(document.createTextNode(node));
      if (changed) { container.classList.add("changed"); }
      return;
    }
    if (node.address !== undefined) {
      pointer(container, node, prev, where);
      return;
    }
    if (node.text !== undefined) {
      container.appendChild(text(node.text));
      if (changed) { container.classList.add("changed"); }
      return;
    }
    if (node.type !== undefined) {
      container.appendChild(make("span", "type", node.type));
    }
    if (node.members) {
      container.appendChild(members(node.members, prev && prev.members, where));
    } else if (node.elements) {
      container.appendChild(elements(node.elements, prev && prev.elements, node.length, where));
    }
  }

  // A text in quotes; the bytes that are no character (the recorder's
  // \xNN escapes, as in uninitialised memory) marked as bytes.
  function text(value) {
    var span = make("span", "text");
    span.appendChild(document.createTextNode("\u201c"));
    value.split(/((?:\\x[0-9a-f]{2})+)/).forEach(function (piece, i) {
      if (i % 2) {
        var bytes = make("span", "bytes", piece);
        bytes.title = "bytes that are no character";
        span.appendChild(bytes);
      } else if (piece) {
        span.appendChild(document.createTextNode(piece));
      }
    });
    span.appendChild(document.createTextNode("\u201d"));
    return span;
  }

  // A pointer or a reference: its address, what it points to, and an
  // arrow to it (data-points-to; the arrows are drawn over the panel). Its
  // target is drawn where it lies: a block in the free store, a variable in
  // its frame; a value beside it only where the step knows no place of it.
  function pointer(container, node, prev, where) {
    var moved = prev !== undefined && (prev.address !== node.address || prev.to !== node.to);
    var head = make("span", "pointer");
    var prefix = where ? where.prefix : null;
    var to = null;
    if (prefix && node.block) {
      to = blockId(prefix, node.block);
    } else if (prefix && node.place) {
      to = placeId(prefix, node.place.call, node.place.path);
    }
    if (node.reference) {
      head.appendChild(make("span", "to", "refers to " + (node.to || "an object at " + node.address)));
    } else {
      head.appendChild(make("span", "addr", node.address));
      if (node.to) { head.appendChild(make("span", "to", "\u2192 " + node.to)); }
      if (node.heap) { head.appendChild(make("span", "to", "\u2192 " + node.heap)); }
    }
    if (node.address === "nullptr") {
      head.setAttribute("data-null", "");
      head.appendChild(make("span", "to", "null: it points to nothing"));
    } else if (node.released) {
      head.setAttribute("data-dangling", "");
      head.appendChild(make("span", "dangling", "dangling: its block was given back"));
    } else if (to) {
      head.setAttribute("data-points-to", to);
      if (node.index !== undefined) {
        head.setAttribute("data-cell", String(node.index));
      }
      head.setAttribute("aria-label", head.textContent + ": points to " + (node.heap || node.to || "it") +
        (node.index !== undefined ? ", cell " + node.index : ""));
    }
    if (moved) { head.classList.add("changed"); }
    container.appendChild(head);
    // A block is drawn once, in the free store, at the arrow's end; what
    // this and a reference name is drawn here too, as the frames show it.
    if (node.target === undefined || (to && node.block)) { return; }
    var before = moved || !prev ? undefined : prev.target;
    // Nothing points into a value drawn here, but its pointers point on.
    var inside = prefix ? {prefix: prefix, path: "", base: true, inside: true} : null;
    if (typeof node.target === "string") {
      var value = make("span", "target");
      fill(value, node.target, before, inside);
      container.appendChild(value);
    } else {
      fill(container, node.target, before, inside);
      if (node.index !== undefined) {
        var list = container.querySelector("ol.arr");
        if (list && list.children[node.index]) { list.children[node.index].classList.add("pointed"); }
      }
    }
  }

  function state(term, flag) {
    if (flag && STATES[flag]) {
      term.setAttribute("data-state", STATES[flag]);
      term.classList.add("state-" + flag);
    }
  }

  function flagOf(node, flag) {
    if (flag) { return flag; }
    if (node && typeof node === "object" && node.address !== undefined) {
      if (node.released) { return "released"; }
      if (node.taken_now) { return "taken"; }
      return node.state;
    }
    return null;
  }

  // A name and its value, a <dt> and a <dd>, in dl; the name marked when
  // the value changed, and by its flag (or its pointer's) as made or gone.
  function entry(dl, name, node, flag, prev, cls, where) {
    var term = make("dt", cls, name);
    state(term, flagOf(node, flag));
    var value = make("dd");
    fill(value, node, prev, where);
    if (value.classList.contains("changed")) { term.classList.add("changed"); }
    dl.appendChild(term);
    dl.appendChild(value);
  }

  function members(list, prev, where) {
    var dl = make("dl", "obj");
    var before = {};
    (prev || []).forEach(function (m) { before[m.name] = m.value; });
    list.forEach(function (member) {
      // A base's members are the object's own, by their names alone.
      var inner = member.base && where && !where.inside
        ? {prefix: where.prefix, call: where.call, path: where.path, base: true} : below(where, "." + member.name);
      entry(dl, member.name, member.value, null, prev ? before[member.name] : undefined,
        member.base ? "base" : "", inner);
    });
    return dl;
  }

  function elements(list, prev, total, where) {
    var ol = make("ol", "arr");
    ol.setAttribute("start", "0");
    list.forEach(function (element, i) {
      var item = make("li");
      item.setAttribute("data-i", String(i));
      fill(item, element, prev ? prev[i] : undefined, below(where, "[" + i + "]"));
      ol.appendChild(item);
    });
    if (total && total > list.length) {
      ol.appendChild(make("li", "more", "\u2026 " + (total - list.length) + " more"));
    }
    return ol;
  }

  // ------------------------------------------------------------ one session

  // A session's step-through; data: its steps, or a function that reads
  // them the first time they are wanted (null when they cannot be shown).
  function Session(section, data, number) {
    this.section = section;
    this.read = typeof data === "function" ? data : function () { return data; };
    this.data = undefined;
    this.number = number;
    this.count = 0;
    this.console = section.querySelector("pre.console");
    this.title = (section.querySelector("h3") || {}).textContent || "Run";
    this.at = 0;
    var self = this;
    this.button = make("button", "step-start", "Step through");
    this.button.type = "button";
    this.button.setAttribute("aria-expanded", "false");
    this.button.addEventListener("click", function () {
      if (active === self) {
        self.stop();
      } else if (self.start(0)) {
        self.buttons.forward.focus();
      }
    });
    var caption = section.querySelector(".caption") || section.querySelector("h3");
    caption.parentNode.insertBefore(this.button, caption.nextSibling);
  }

  // The element of the source line n that a step lights: the listing's.
  Session.prototype.lineOf = function (n) { return document.getElementById("L" + n); };

  Session.prototype.build = function () {
    var self = this;
    var controls = make("div", "step-controls");
    controls.setAttribute("role", "group");
    controls.setAttribute("aria-label", "Steps of " + this.title);
    var buttons = {};
    [["first", "First", "\u00ab"], ["back", "Back", "\u2039"], ["forward", "Forward", "\u203a"],
      ["last", "Last", "\u00bb"]].forEach(function (b) {
      var button = make("button", "step-" + b[0]);
      button.type = "button";
      var glyph = make("span", "glyph", b[2]);
      glyph.setAttribute("aria-hidden", "true");
      if (b[0] === "forward" || b[0] === "last") {
        button.appendChild(document.createTextNode(b[1] + " "));
        button.appendChild(glyph);
      } else {
        button.appendChild(glyph);
        button.appendChild(document.createTextNode(" " + b[1]));
      }
      button.addEventListener("click", function () { self.go(b[0]); });
      buttons[b[0]] = button;
      controls.appendChild(button);
    });
    var range = make("input", "step-range");
    range.type = "range";
    range.min = "1";
    range.max = String(this.count);
    range.value = "1";
    range.setAttribute("aria-label", "Step");
    range.addEventListener("input", function () { self.show(Number(range.value) - 1); });
    controls.appendChild(range);
    var where = make("output", "step-where");
    where.setAttribute("aria-live", "polite");
    controls.appendChild(where);
    var panel = make("div", "step-panel");
    var now = make("div", "step-line");
    var frames = make("div", "frames");
    frames.setAttribute("aria-label", "Frames, innermost first");
    panel.appendChild(now);
    panel.appendChild(frames);
    // The free store: each block taken with new, once; and the arrows of
    // the pointers, over the panel, drawn again as it changes its size.
    var store = make("div", "store");
    store.setAttribute("aria-label", "The free store (heap)");
    store.hidden = true;
    panel.appendChild(store);
    var svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("class", "arrows");
    svg.setAttribute("aria-hidden", "true");
    panel.appendChild(svg);
    if (this.data.cut) {
      panel.appendChild(make("p", "note", "The steps stop after the first " + this.data.cut +
                             " steps; the run goes on in its transcript, and the last step is its end."));
    }
    this.console.parentNode.insertBefore(controls, this.console);
    this.console.parentNode.insertBefore(panel, this.console.nextSibling);
    // ← and → step while the focus is anywhere in the session being stepped.
    this.section.addEventListener("keydown", function (event) {
      if (active === self) { self.key(event); }
    });
    this.buttons = buttons;
    this.range = range;
    this.where = where;
    this.now = now;
    this.frames = frames;
    this.store = store;
    this.svg = svg;
    this.prefix = "run" + this.number;
    this.controls = controls;
    this.panel = panel;
    if (window.ResizeObserver) {
      new ResizeObserver(function () { self.arrows(); }).observe(panel);
    }
    panel.addEventListener("scroll", function () { self.arrows(); }, {passive: true});
    this.lines = Array.prototype.slice.call(this.console.children);
    this.saved = new Map();
  };

  Session.prototype.key = function (event) {
    if (event.target === this.range || event.altKey || event.ctrlKey || event.metaKey) {
      return;  // the range steps by itself
    }
    var moves = {ArrowLeft: "back", ArrowRight: "forward", Home: "first", End: "last"};
    if (moves[event.key]) {
      event.preventDefault();
      this.go(moves[event.key]);
    }
  };

  Session.prototype.go = function (where) {
    var to = {first: 0, back: this.at - 1, forward: this.at + 1, last: this.count - 1}[where];
    this.show(Math.max(0, Math.min(this.count - 1, to)));
  };

  // The steps, read once; false when they cannot be shown, which the
  // button then says.
  Session.prototype.load = function () {
    if (this.data === undefined) {
      this.data = this.read();
      if (this.data && this.data.steps.length) {
        this.count = this.data.steps.length;
      } else {
        this.data = null;
        this.button.disabled = true;
        this.button.textContent = "No steps to show";
      }
    }
    return this.data !== null;
  };

  Session.prototype.start = function (at) {
    if (!this.load()) { return false; }
    if (active && active !== this) { active.stop(); }
    if (!this.controls) { this.build(); }
    active = this;
    this.section.classList.add("stepping");
    this.controls.hidden = false;
    this.panel.hidden = false;
    this.button.textContent = "Stop stepping";
    this.button.setAttribute("aria-expanded", "true");
    this.show(at);
    return true;
  };

  Session.prototype.stop = function () {
    var self = this;
    active = null;
    this.section.classList.remove("stepping");
    this.controls.hidden = true;
    this.panel.hidden = true;
    this.button.textContent = "Step through";
    this.button.setAttribute("aria-expanded", "false");
    this.saved.forEach(function (content, line) { line.innerHTML = content; });
    this.saved.clear();
    this.lines.forEach(function (line) { self.console.appendChild(line); });
    light(null);
    fragment("");
  };

  // The transcript as it stood: whole lines, then the start of the next.
  Session.prototype.transcript = function (ended, part) {
    var self = this;
    while (this.console.firstChild) { this.console.removeChild(this.console.firstChild); }
    this.lines.forEach(function (line, i) {
      if (self.saved.has(line)) {
        line.innerHTML = self.saved.get(line);
        self.saved.delete(line);
      }
      if (i < ended) {
        self.console.appendChild(line);
      } else if (i === ended && part > 0) {
        self.saved.set(line, line.innerHTML);
        cut(line, part);
        self.console.appendChild(line);
      }
    });
  };

  Session.prototype.show = function (at) {
    this.at = at;
    var step = this.data.steps[at];
    var line = step.end ? 0 : step.line;
    this.transcript(step.console.lines, step.console.chars);
    var source = line ? this.lineOf(line) : null;
    light(source);
    this.range.value = String(at + 1);
    this.where.textContent = "Step " + (at + 1) + " of " + this.count +
      (line ? ", line " + line : ", the end");
    this.buttons.first.disabled = this.buttons.back.disabled = at === 0;
    this.buttons.last.disabled = this.buttons.forward.disabled = at === this.count - 1;
    this.now.textContent = "";
    if (source) {
      this.now.appendChild(document.createTextNode("Line " + line + " is about to run:"));
      this.now.appendChild(context(this, line));
    } else {
      if (this.data.signal) {
        // The recorder's last statement is the one that raised it.
        var before = at > 0 ? this.data.steps[at - 1] : null;
        this.now.textContent = "The program was ended by the signal " + this.data.signal +
          (before && before.line ? " while line " + before.line + " ran." : ".");
      } else {
        this.now.textContent = this.data.exit_status === undefined ? "The run has ended."
          : "The program has ended with exit status " + this.data.exit_status + ".";
      }
    }
    this.panelFor(at);
    fragment("run" + this.number + "-step" + (at + 1));
  };

  Session.prototype.panelFor = function (at) {
    var data = this.data;
    var frames = this.frames;
    var prefix = this.prefix;
    drawnIds = new Set();
    while (frames.firstChild) { frames.removeChild(frames.firstChild); }
    var before = {};
    if (at > 0) {
      (data.steps[at - 1].frames || []).forEach(function (frame) {
        var vars = {};
        frame.variables.forEach(function (v) { vars[v.name] = v.value; });
        before[frame.call] = vars;
      });
    }
    (data.steps[at].frames || []).forEach(function (frame) {
      var box = make("section", "frame");
      box.appendChild(make("h4", "", frame["function"]));
      box.appendChild(make("p", "frame-at", "line " + frame.line + (frame.full_name ? ", " + frame.full_name : "")));
      var dl = make("dl", "vars");
      var prev = before[frame.call];
      frame.variables.forEach(function (variable) {
        // (this is a pointer: nothing points to it)
        var where = variable.name === "this" ? {prefix: prefix, call: frame.call, path: "this", base: true}
          : {prefix: prefix, call: frame.call, path: variable.name};
        entry(dl, variable.name, variable.value, variable.state, prev ? prev[variable.name] : undefined, "", where);
      });
      if (!frame.variables.length) { box.appendChild(make("p", "frame-empty", "No variables yet.")); }
      box.appendChild(dl);
      frames.appendChild(box);
    });
    this.store.textContent = "";
    var heap = data.steps[at].heap || [];
    this.store.hidden = !heap.length;
    if (heap.length) {
      this.store.appendChild(make("h4", "", "Free store"));
      heap.forEach(function (block) { this.store.appendChild(blockOf(prefix, block)); }, this);
    }
    this.arrows();
  };

  // One block of the free store, drawn once, whatever points to it.
  function blockOf(prefix, block) {
    var box = make("div", "block");
    box.setAttribute("data-block", String(block.number));
    box.setAttribute("data-address", block.address);
    box.setAttribute("data-target", blockId(prefix, block.address));
    var label = "#" + block.number + " " + block.type + ", " + block.size + " bytes at " + block.address;
    var head = make("p", "block-head", label);
    if (block.leaked) {
      box.setAttribute("data-leaked", "");
      head.appendChild(make("span", "leaked", " leaked: nothing points to it, and it was never given back"));
    } else if (block.taken_now) {
      head.appendChild(make("span", "taken", " just taken with new"));
    }
    box.appendChild(head);
    if (block.cells) {
      var cells = make("div", "block-cells");
      fill(cells, block.cells);
      cells.querySelectorAll(":scope > ol.arr > li[data-i]").forEach(function (cell) {
        cell.setAttribute("data-cell", cell.getAttribute("data-i"));
      });
      box.appendChild(cells);
    }
    return box;
  }

  var SVG = "http://www.w3.org/2000/svg";

  // The box of what an element shows: a value's text and parts, not the
  // width of its column.
  function contentBox(element) {
    if (element.tagName === "DD" || element.tagName === "LI") {
      var range = document.createRange();
      range.selectNodeContents(element);
      var box = range.getBoundingClientRect();
      if (box.width) {
        return box;
      }
    }
    return element.getBoundingClientRect();
  }

  // An arrow from each pointer's value to what it points to, over the
  // panel: from the value's right edge to its target's left edge (to the
  // cell it points to, where it names one).
  Session.prototype.arrows = function () {
    var panel = this.panel;
    var svg = this.svg;
    while (svg.firstChild) { svg.removeChild(svg.firstChild); }
    if (panel.hidden || !panel.isConnected) { return; }
    var origin = panel.getBoundingClientRect();
    // Measured without the arrows' own box, which would hold it at its last size.
    svg.setAttribute("width", "0");
    svg.setAttribute("height", "0");
    svg.setAttribute("width", String(panel.clientWidth));
    svg.setAttribute("height", String(panel.scrollHeight));
    var defs = document.createElementNS(SVG, "defs");
    var marker = document.createElementNS(SVG, "marker");
    marker.setAttribute("id", this.prefix + "-head");
    marker.setAttribute("viewBox", "0 0 10 10");
    marker.setAttribute("refX", "9");
    marker.setAttribute("refY", "5");
    marker.setAttribute("markerWidth", "6");
    marker.setAttribute("markerHeight", "6");
    marker.setAttribute("orient", "auto-start-reverse");
    var tip = document.createElementNS(SVG, "path");
    tip.setAttribute("d", "M 0 0 L 10 5 L 0 10 z");
    marker.appendChild(tip);
    defs.appendChild(marker);
    svg.appendChild(defs);
    var self = this;
    panel.querySelectorAll("[data-points-to]").forEach(function (from, index) {
      var target = document.getElementById(from.getAttribute("data-points-to")) ||
        panel.querySelector('[data-target="' + from.getAttribute("data-points-to") + '"]');
      if (!target) { return; }
      var cell = from.hasAttribute("data-cell") &&
        target.querySelector('[data-cell="' + from.getAttribute("data-cell") + '"]');
      var a = from.getBoundingClientRect();
      var b = contentBox(cell || target);
      if (!a.width || !b.width) { return; }
      var dx = panel.scrollLeft - origin.left;
      var dy = panel.scrollTop - origin.top;
      var x1 = a.right + dx;
      var y1 = a.top + Math.min(a.height / 2, 10) + dy;
      var y2 = b.top + Math.min(b.height / 2, 10) + dy;
      var bend = Math.max(24, Math.abs(y2 - y1) / 3);
      // Into the target's left edge; where it lies to the left, round the
      // right and into its right edge, as a hand draws it; never past the
      // panel's edge, which would widen the page.
      var left = b.right < a.left + 8;
      var x2 = left ? b.right + 2 + dx : b.left - 2 + dx;
      var edge = panel.clientWidth - 2;
      var path = document.createElementNS(SVG, "path");
      path.setAttribute("d", "M " + x1 + " " + y1 + " C " + Math.min(x1 + bend, edge) + " " + y1 + ", " +
        Math.min(left ? x2 + bend : x2 - bend, edge) + " " + y2 + ", " + x2 + " " + y2);
      path.setAttribute("class", "arrow");
      path.setAttribute("marker-end", "url(#" + self.prefix + "-head)");
      path.setAttribute("data-pointer", String(index));  // the panel's pointer it is of, in document order
      svg.appendChild(path);
    });
  };

  // The lines of the listing around line, that one marked, for the panel
  // beside the frames: the step shows wherever the listing has scrolled to.
  var AROUND = 2;
  function context(session, line) {
    var box = make("div", "step-context");
    for (var n = Math.max(1, line - AROUND); n <= line + AROUND; n++) {
      var source = session.lineOf(n);
      if (!source) { break; }
      var copy = make("span", n === line ? "now" : "", source.textContent);
      copy.setAttribute("data-n", String(n));
      box.appendChild(copy);
    }
    return box;
  }

  // Keeps the first count characters of a printed line.
  function cut(line, count) {
    var walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
    var texts = [];
    while (walker.nextNode()) { texts.push(walker.currentNode); }
    texts.forEach(function (text) {
      if (count >= text.data.length) {
        count -= text.data.length;
      } else {
        text.data = text.data.slice(0, count);
        count = 0;
      }
    });
    Array.prototype.slice.call(line.querySelectorAll("*")).forEach(function (element) {
      if (!element.textContent) { element.parentNode.removeChild(element); }
    });
  }

  // The statement about to run is lit through the ties (Course.ties.mark,
  // state "step"), which tell whoever shows the source elsewhere.
  var lit = null;
  function light(source) {
    if (lit) {
      window.Course.ties.mark(lit, "step", false);
      lit.removeAttribute("aria-current");
    }
    lit = source;
    if (!source) { return; }
    window.Course.ties.mark(source, "step", true);
    source.setAttribute("aria-current", "step");
    // Beside the transcripts the source is in view as the page scrolls; on a
    // narrow screen the panel shows the lines around it, and the page stays put.
    if (wide.matches && source.scrollIntoView) { source.scrollIntoView({block: "nearest"}); }
  }

  function fragment(text) {
    var url = location.href.replace(/#.*$/, "") + (text ? "#" + text : "");
    try {
      history.replaceState(null, "", url);
    } catch (error) {
      if (text) { location.replace("#" + text); }
    }
  }

  function follow() {
    var match = /^#run(\d+)-step(\d+)$/.exec(location.hash);
    if (!match) { return false; }
    var session = sessions[Number(match[1]) - 1];
    if (!session || !session.load()) { return false; }
    var at = Math.max(1, Math.min(session.count, Number(match[2]))) - 1;
    if (active === session) { session.show(at); } else { session.start(at); }
    return true;
  }

  // The steps of a session's script element, unpacked and checked; null,
  // with the failures on the console, when they do not keep the format.
  function read(script) {
    var data = window.Course.steps.unpack(JSON.parse(script.textContent));
    var failures = window.Course.steps.check(data);
    if (failures.length) {
      console.error("The steps of " + script.id + " do not keep the step format: " + failures.slice(0, 5).join("; "));
      return null;
    }
    return data;
  }

  // Entry point: a step-through of data (the step format, unpacked) for the
  // transcript in section, which holds a pre.console of its printed lines
  // (and a .caption or an h3 for the button to follow); the source lines
  // lit are the page's (#L1, #L2, ...), or lineOf(n)'s, where it is given
  // (the source of another run). number names it in the address.
  function attach(section, data, number, lineOf) {
    var failures = window.Course.steps.check(data);
    if (failures.length) {
      throw new Error("the steps do not keep the step format: " + failures.slice(0, 5).join("; "));
    }
    var session = new Session(section, data, number);
    if (lineOf) { session.lineOf = lineOf; }
    sessions[number - 1] = session;
    return session;
  }

  // Each session's steps are read and checked when it is first stepped through.
  document.querySelectorAll("section.session").forEach(function (section, i) {
    var script = section.querySelector("script.steps");
    if (script) { sessions[i] = new Session(section, function () { return read(script); }, i + 1); }
  });
  if (follow() && active) { active.section.scrollIntoView({block: "start"}); }
  window.addEventListener("hashchange", follow);
  window.Course.steps.attach = attach;
  window.Course.steps.read = read;
})();
