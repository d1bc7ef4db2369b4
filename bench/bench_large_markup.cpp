// Reading the pages of the largest markup a template may write (63.5 MiB,
// mostly one comment), as the worker's UTF-8 and as text: the work a page
// reader does after such an answer.

#include "print_document.h"

#include <QSet>

#include "bench_main.h"

#include <benchmark/benchmark.h>

namespace {

QByteArray largeMarkup()
{
    QByteArray markup("<page width=\"40\" height=\"30\"><text>a</text><!--");
    markup.append(QByteArray(63 * 1024 * 1024 + 512 * 1024, 'y'));
    markup.append("--></page>");
    return markup;
}

// state.range(0): 1 reads the UTF-8, 0 the same markup as text.
void BM_LargeMarkupPages(benchmark::State &state)
{
    const QByteArray utf8 = largeMarkup();
    const bool asUtf8 = state.range(0) == 1;
    for (auto _ : state) {
        // Decoding to text is part of that way.
        PrintDocument::Markups markups;
        markups.texts.append(asUtf8 ? PrintDocument::Markup(utf8) : PrintDocument::Markup(QString::fromUtf8(utf8)));
        markups.templateUrls.append(QUrl());
        QSet<QString> families;
        const std::unique_ptr<DocumentPages> read = PrintDocument::readPages(markups, PageReading(), families);
        if (read->pages.size() != 1) {
            state.SkipWithError("the markup did not read as one page");
            return;
        }
    }
    state.SetLabel(asUtf8 ? "UTF-8" : "text");
}

} // namespace

BENCHMARK(BM_LargeMarkupPages)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
