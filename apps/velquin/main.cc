// velquin: the desktop application.
#include "shell/process.h"
#include "shell/run.h"

int main(int argc, char** argv) {
  velquin::shell::prepare_process(argc, argv);
  velquin::shell::run();
}
