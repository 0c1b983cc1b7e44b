#include "display_exerciser.h"

int main() { return display_exerciser::run_exerciser(); }
