// The installer as a host program: the machine boots from the environment and runs it.
#include "install/install.h"
#include "platform/host/run.h"

int main() {
    // The installer's last words stay readable in a window until it is closed.
    return vpc::run_program(dos::main, true);
}
