// The packaged cpp-httplib is a shared library built without ThreadSanitizer, so the
// synchronisation inside its thread pool is invisible to the sanitizer and its own
// accesses show up as races. Only reports from that library are silenced; the sanitizer
// reads this function at start-up and ignores it in other builds.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n"
           "race:libcpp-httplib.so\n";
}
