#include "app.h"

int main(int argc, char** argv) { return velmoran::shell::run(argc, argv); }
