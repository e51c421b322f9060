// Fontconfig keeps caches for the life of the process and never frees them; leak checking
// of the window tests would otherwise fail every run at exit. Only that library is excused.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
