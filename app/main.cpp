// Program entry: the main unit over standard input and output, with the
// program's own HTTP client.
#include <chrono>
#include <iostream>
#include <thread>

#include "app/page_client.h"
#include "app/u_main.h"
#include "platform/console.h"
#include "platform/memory.h"

int main(int argc, char** argv) {
  // The report's large blocks (body, text, the parser's buffers) come and go
  // one after another; each goes back to the system when it is freed.
  vextor::MapLargeBlocksSeparately();
  std::ios::sync_with_stdio(false);
  vextor::TConsole console(std::cin, std::cout);
  vextor::TMainUnit unit(
      console, vextor::ConsoleArguments(argc, argv), vextor::CreatePageClient,
      [](int AMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds)); });
  return unit.Run();
}
