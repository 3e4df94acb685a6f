/* A stand-in driver file for tests: it carries only a file version (2.60), older than the
   programmer accepts. */
int harbrin_old_fixture_marker(void) { return 0; }
