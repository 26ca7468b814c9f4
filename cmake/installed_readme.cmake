# The README as installed: the documents it links are its neighbours in the
# package's doc directory, so "docs/X.md" becomes "X.md" (link text and target).
# Usage: cmake -DIN=README.md -DOUT=installed/README.md -P installed_readme.cmake
file(READ "${IN}" text)
string(REPLACE "[docs/" "[" text "${text}")
string(REPLACE "](docs/" "](" text "${text}")
file(WRITE "${OUT}" "${text}")
