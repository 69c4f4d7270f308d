/* A shared object without the plug-in entry point. */
int tarvoSomethingElse(void) { return 42; }
