// The terminal as a host program: the machine boots from the environment and runs it.
#include "platform/host/run.h"
#include "terminal/vistrel.h"

int main() {
    return vpc::run_program(dos::main);
}
