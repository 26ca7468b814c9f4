// toml++'s parser, nodes and printers, compiled once for every unit of the
// program that includes <toml++/toml.h> (which then declares them only).
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
