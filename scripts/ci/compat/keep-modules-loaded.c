/* Preloaded by the compatibility suite: dlclose does nothing, so that libraries stay mapped until
   the process ends and LeakSanitizer can name the plug-in library a leak comes from (after a real
   dlclose its frames show as an unknown module). */
int dlclose(void* handle) {
  (void)handle;
  return 0;
}
