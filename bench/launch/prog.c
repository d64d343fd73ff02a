/* The started program: does nothing but end with a code of its own, so
 * that a run that timed an error path cannot pass for a good one. */
int main(void) { return 42; }
