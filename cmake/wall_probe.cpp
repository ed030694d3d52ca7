// Compiled by the wall probes (cmake/include_roots.cmake) with one target's include path:
// the first header is one the target may include, the second one it must not see.
#include WALL_ALLOWED
#include WALL_FORBIDDEN
