// lanprobe's entry point.
#include "lanprobe.h"

int main(int argc, char **argv) { return lanprobe_main(argc, argv); }
