/* A file that only looks like a CPU back end: loading it leaves a mark in the working folder,
   and it scores above every real one, so a loader that looks there would run and pick it. */
#include <stdio.h>

__attribute__((constructor)) static void LeaveMark(void) {
    FILE* mark = fopen("planted-back-end-ran", "w");
    if (mark)
        fclose(mark);
}

int ggml_backend_score(void) { return 1000000; }
