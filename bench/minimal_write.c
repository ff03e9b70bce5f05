/* The yardstick for one run of the program: a minimal C program that writes
 * one line to a file. */
#include <stdio.h>

int main(int argc, char** argv) {
  FILE* file = fopen(argc > 1 ? argv[1] : "minimal.txt", "w");
  if (file == NULL) {
    return 1;
  }
  fputs("<svg/>\n", file);
  return fclose(file) != 0;
}
