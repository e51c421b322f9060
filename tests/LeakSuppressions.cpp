// Fontconfig keeps caches for the life of the process and never frees them; leak checking
// of any test that draws text would otherwise fail at exit. Only that library is excused.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
