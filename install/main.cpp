// The installer as a host program: the machine boots from the environment and runs it.
#include "install/install.h"
#include "platform/host/run.h"

int main() {
    return vpc::run_program(dos::main);
}
