/* Exports the first of the scaler's entry points and none of the others. */
unsigned swscale_version(void) { return 0; }
