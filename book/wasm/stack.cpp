// Linked into every lesson of the web build: the room where the page keeps a
// lesson's stack while the lesson waits for a line the learner has not typed
// yet (wasm-opt's asyncify unwinds the stack into it and rewinds it from
// there). It is exported as data (-Wl,--export), for an exported function of
// a program would run the program's constructors and destructors around each
// call.
extern "C" {
alignas(16) unsigned char course_live_stack[64 * 1024];
}
