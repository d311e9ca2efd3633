// A tiny library for the loader tests; PROBE_ID tells the copies apart.
extern "C" int ProbeId() {
    return PROBE_ID;
}
