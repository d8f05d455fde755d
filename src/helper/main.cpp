/*
 * Hands the arguments to helper_main, whose result becomes the exit status.
 */
#include "helper/helper_main.hpp"

int main(int argc, char** argv) { return fennox::helper::helper_main(argc, argv); }
