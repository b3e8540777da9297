/* The baseline of the later-launch benchmark under Wine: a Windows program
   that only prints and exits, so that what Wine itself costs per process is
   measured beside the program. */
#include <stdio.h>

int main(void) {
  puts("hello");
  return 0;
}
