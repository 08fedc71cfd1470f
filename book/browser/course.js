// The one name the book's scripts give the page, window.Course, and what
// they share: the check of data against a JSON Schema and the unpacking of a
// session's steps. Loaded first; each script adds its part:
//   Course.check(value, schema)   this file
//   Course.schemas                the schemas of the data the page reads (schemas.js)
//   Course.steps                  the step format: unpack, check (this file),
//                                 attach (stepthrough.js)
//   Course.source                 the lesson's listing (ties.js)
//   Course.ties                   the lights of source lines, and who is told (ties.js)
//   Course.cp932                  the encoder of what is typed (cp932.js), and a
//                                 source's CP932 copy (cp932-literals.js)
//   Course.wasi                   a lesson's run and its folder (wasi.js)
//   Course.pane                   the "Run it here" pane (pane.js)
//   Course.bench                  the workbench: its parts (bench-*.js) and
//                                 its controls (workbench.js)
// browser/README.md documents the entry points.
(function () {
  "use strict";

  // The failures of value against schema, each "where: what"; none when it
  // keeps it. The schema's own keywords that the book's schemas use: type
  // (a name, or a list of names), const, enum, properties, required, additionalProperties (false), items,
  // minItems, minimum, minLength, pattern, oneOf, anyOf and $ref to #/$defs.
  // An object found to keep a schema is not checked against it again, so
  // that frames shared by many steps cost once.
  function check(value, schema) {
    var root = schema;
    var seen = new Map();
    var errors = [];

    function typeOf(v) {
      if (v === null) {
        return "null";
      }
      if (Array.isArray(v)) {
        return "array";
      }
      if (typeof v === "number") {
        return Number.isInteger(v) ? "integer" : "number";
      }
      return typeof v;
    }

    function resolve(s) {
      while (s && s.$ref) {
        var match = /^#\/\$defs\/(.+)$/.exec(s.$ref);
        if (!match || !root.$defs || !root.$defs[match[1]]) {
          throw new Error("the schema refers to " + s.$ref + ", which it lacks");
        }
        s = root.$defs[match[1]];
      }
      return s;
    }

    function fits(v, s) {
      var before = errors.length;
      walk(v, s, "");
      var fit = errors.length === before;
      errors.length = before;
      return fit;
    }

    function walk(v, s, where) {
      s = resolve(s);
      if (v === null || typeof v !== "object") {
        walkOnce(v, s, where);
        return;
      }
      var good = seen.get(s);
      if (!good) {
        good = new WeakSet();
        seen.set(s, good);
      }
      if (!good.has(v)) {
        var before = errors.length;
        walkOnce(v, s, where);
        if (errors.length === before) {
          good.add(v);
        }
      }
    }

    function walkOnce(v, s, where) {
      var at = where || "(the whole)";
      var type = typeOf(v);
      var types = s.type === undefined ? [] : [].concat(s.type);
      if (types.length && !types.some(function (t) { return t === type || (t === "number" && type === "integer"); })) {
        errors.push(at + ": " + type + ", not " + types.join(" or "));
        return;
      }
      if ("const" in s && v !== s["const"]) {
        errors.push(at + ": " + JSON.stringify(v) + ", not " + JSON.stringify(s["const"]));
      }
      if (s["enum"] && s["enum"].indexOf(v) < 0) {
        errors.push(at + ": " + JSON.stringify(v) + " is none of " + s["enum"].join(", "));
      }
      var options = s.oneOf || s.anyOf;
      if (options) {
        var fitting = options.filter(function (option) { return fits(v, option); }).length;
        // Fitting none: the form that has every field it requires tells why.
        var meant = fitting ? null : options.map(resolve).find(function (option) {
          return typeOf(v) === "object" && option.type === "object" && (option.required || []).every(function (n) {
            return Object.prototype.hasOwnProperty.call(v, n);
          });
        });
        if (meant) {
          walk(v, meant, where);
        } else if (s.oneOf ? fitting !== 1 : fitting === 0) {
          errors.push(at + ": " + (fitting ? "fits more than one" : "fits none") + " of its forms");
        }
      }
      if (type === "integer" || type === "number") {
        if ("minimum" in s && v < s.minimum) {
          errors.push(at + ": " + v + " is below " + s.minimum);
        }
      } else if (type === "string") {
        if ("minLength" in s && v.length < s.minLength) {
          errors.push(at + ": shorter than " + s.minLength);
        }
        if (s.pattern && !new RegExp(s.pattern, "u").test(v)) {
          errors.push(at + ": does not match " + s.pattern);
        }
      } else if (type === "array") {
        if ("minItems" in s && v.length < s.minItems) {
          errors.push(at + ": fewer than " + s.minItems + " items");
        }
        if (s.items) {
          v.forEach(function (item, i) { walk(item, s.items, where + "/" + i); });
        }
      } else if (type === "object") {
        (s.required || []).forEach(function (name) {
          if (!Object.prototype.hasOwnProperty.call(v, name)) {
            errors.push(at + ": has no " + name);
          }
        });
        Object.keys(v).forEach(function (name) {
          var property = s.properties && s.properties[name];
          if (property) {
            walk(v[name], property, where + "/" + name);
          } else if (s.additionalProperties === false) {
            errors.push(at + ": has " + name + ", which the schema does not name");
          }
        });
      }
    }

    walk(value, schema, "");
    return errors;
  }

  // A session's steps as the page carries them (generator/stepdata.py) in
  // the step format (steps.schema.json): every step with its frames, every
  // frame with its variables, every step's free store with its blocks.
  function unpack(packed) {
    if (!packed.packed) {
      return packed;
    }
    var variables = packed.packed.variables;
    var frames = packed.packed.frames.map(function (frame) {
      return Object.assign({}, frame, {variables: frame.variables.map(function (i) { return variables[i]; })});
    });
    var blocks = packed.packed.blocks || [];
    var data = Object.assign({}, packed, {
      steps: packed.steps.map(function (step) {
        var whole = step.frames ? Object.assign({}, step, {frames: step.frames.map(function (i) { return frames[i]; })})
          : step;
        if (step.heap) {
          whole = Object.assign({}, whole, {heap: step.heap.map(function (i) { return blocks[i]; })});
        }
        return whole;
      }),
    });
    delete data.packed;
    return data;
  }

  window.Course = {
    check: check,
    schemas: {},  // schemas.js: the schemas of book/*.schema.json, by name
    steps: {
      unpack: unpack,
      // The failures of data (unpacked) against the step format.
      check: function (data) { return check(data, window.Course.schemas.steps); },
    },
  };
})();
