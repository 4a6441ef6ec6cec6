#pragma once
// A benchmark that ends early says so on its output, where its figures go: an uncaught exception is printed
// with its text, and a fatal signal by its number, before the program ends as it would have.

namespace bench {

void report_an_early_end();

}  // namespace bench
