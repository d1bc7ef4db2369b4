// Compiling a parcel-label template and running it on the waybill data of
// each label, as a print task does before the markup is read.

#include "data_content.h"
#include "finished_run.h"
#include "print_context.h"
#include "template.h"
#include "template_engine.h"
#include "template_resource.h"

#include <QJsonArray>

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// The template mixes markup with script: `<% %>` runs code and `<%= %>` inserts a value. Its
// helper `line` emits one text whose height is half its point size, so a 14 pt line is 7 tall.
// `_data` is the content's JSON and `_context` gives the document number, the count and the start
// time.
const QByteArray kTemplate = R"(<page width="100" height="150" margins="0">
<% var sender = _data.sender, receiver = _data.receiver; %>
<% function line(text, size, bold) { %>
<text width="94" height="<%= size / 2 %>" style="fontFamily:DejaVu Sans;fontSize:<%= size %>pt<%= bold ? ';fontWeight:bold' : '' %>"><%= text %></text>
<% } %>
<layout left="30" top="2" width="44" height="12" orientation="vertical">
<text width="44" height="7" style="fontFamily:DejaVu Sans;fontSize:15pt;fontWeight:bold;valign:middle"><%= _data.carrierName %></text>
<text width="44" height="5" style="fontFamily:DejaVu Sans;fontSize:7pt;valign:middle"><%= _data.serviceName %> · <%= _context.documentNumber() %> of <%= _context.documentCount() %></text>
</layout>
<layout left="77" top="2" width="20" height="12">
<text width="20" height="12" style="fontFamily:DejaVu Sans;fontSize:20pt;fontWeight:bold;align:center;valign:middle"><%= _data.routingCode %></text>
</layout>
<line startX="0" startY="16" endX="100" endY="16" style="lineWidth:0.6mm"/>
<layout left="3" top="17.5" width="94" height="16" orientation="vertical">
<% line('FROM', 6, true); line(sender.name, 8); line(sender.address.street + ', ' + sender.address.city + ' ' + sender.address.zip, 8); line(sender.phone, 8); %>
</layout>
<line startX="0" startY="35" endX="100" endY="35" style="lineWidth:0.6mm"/>
<layout left="3" top="36.5" width="94" height="29" orientation="vertical">
<% line('TO', 6, true); line(receiver.name, 14, true); line(receiver.address.street, 10); %>
<% line(receiver.address.zip + ' ' + receiver.address.city, 13, true); line(receiver.address.country.toUpperCase(), 9, true); %>
<% if (receiver.phone) line(receiver.phone, 7); %>
</layout>
<layout left="8" top="69.5" width="84" height="22">
<barcode type="code128" width="84" height="22" value="<%= _data.waybillCode %>"/>
</layout>
<layout left="3" top="96" width="94" height="40" orientation="vertical">
<% for (var i = 0; i < _data.items.length; ++i) { var item = _data.items[i]; %>
<text width="94" height="4" style="fontFamily:DejaVu Sans;fontSize:8pt"><%= item.quantity %> × <%= item.name %> (<%= item.weight.toFixed(2) %> kg)</text>
<% } %>
<% if (_data.extra.remark) { %><text width="94" height="4" style="fontFamily:DejaVu Sans;fontSize:8pt"><%= _data.extra.remark %></text><% } %>
</layout>
<text left="3" top="140" width="94" height="4" style="fontFamily:DejaVu Sans;fontSize:6pt">Printed <%= _context.formatStartTime('yyyy-MM-dd HH:mm:ss.SSS') %></text>
</page>
)";

// Only the waybill code depends on n: its number is 1234567890 + n, so content 3 gets 1234567893.
// Everything else is the same for each content.
QJsonObject waybill(int n)
{
    QJsonArray items;
    // Item i has quantity i + 1 and weight 0.25 × (i + 1), so the fifth item weighs 1.25, which
    // the template prints with toFixed(2) as "1.25".
    for (int i = 0; i < 5; ++i)
        items.append(QJsonObject{{"name", QStringLiteral("Spare part %1").arg(i)}, {"quantity", i + 1}, {"weight", 0.25 * (i + 1)}});
    return QJsonObject{
        {"waybillCode", QStringLiteral("ZR%1DE").arg(1234567890 + n)},
        {"carrierName", "ZR Express"},
        {"serviceName", "Standard parcel"},
        {"routingCode", "P2"},
        {"sender", QJsonObject{{"name", "Northgate Parts Ltd · Dock 4"}, {"phone", "+44 113 496 0000"},
                               {"address", QJsonObject{{"street", "12 Mill Lane"}, {"city", "Leeds"}, {"zip", "LS1 4AB"}}}}},
        {"receiver", QJsonObject{{"name", "Maria Schneider"}, {"phone", "+49 30 1234 5678"},
                                 {"address", QJsonObject{{"street", "Friedrichstraße 123, 3. OG"}, {"city", "Berlin"},
                                                         {"zip", "10117"}, {"country", "Germany"}}}}},
        {"items", items},
    };
}

// Per iteration: the template is compiled and defined anew, then run on
// every content of the task.
void BM_CompileAndEvaluate(benchmark::State &state)
{
    const int contents = int(state.range(0));
    // The resource and every content are given this same URL.
    const QUrl url(QStringLiteral("https://templates.test/label.tpl"));
    TemplateEngine engine;
    // The context is sized with the number of contents, which the template prints through
    // documentCount().
    PrintContext context(contents);
    // Sums the markup length over all rounds, so the average per content can be reported at the
    // end.
    qint64 bytes = 0;
    for (auto _ : state) {
        // A new resource each round means loadTemplate compiles the template again every
        // iteration.
        TemplateResource resource(url);
        resource.setData(kTemplate);
        Template *t = engine.loadTemplate(&resource);
        // Resets the numbering before each round, so every round numbers its contents the same
        // way.
        context.setDocumentNumber(0);
        for (int i = 0; i < contents; ++i) {
            context.nextDocument();
            DataContent content(url, waybill(i));
            // A null markup marks a failed run; its error detail is reported and the benchmark
            // stops.
            const FinishedRun run = finishedRun(engine, &content, context);
            const QString markup = run.markup;
            if (markup.isNull()) {
                state.SkipWithError(qPrintable(run.error.error().detail()));
                return;
            }
            // QString::size counts UTF-16 code units, not encoded bytes.
            bytes += markup.size();
        }
        // Removing the template is left out of the timing.
        state.PauseTiming();
        engine.removeTemplate(t);
        state.ResumeTiming();
    }
    // One template is compiled per iteration, so this is compilations per second.
    state.counters["templates_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // A rate divides by elapsed seconds and the invert flips it, giving seconds per (iterations ×
    // contents × 1e-6), i.e. microseconds per content: 10 rounds of 100 contents in 0.5 s give 0.5
    // / 0.001 = 500.
    state.counters["us_per_content"] = benchmark::Counter(double(state.iterations()) * contents * 1e-6,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["markup_chars_per_content"] = double(bytes) / double(state.iterations() * contents);
}

// One content carrying about 1 MiB of data (a long item list), the
// template reading a little of it: what the data's way to the script
// engine costs.
void BM_LargeData(benchmark::State &state)
{
    // The template is loaded once, outside the loop, so only evaluation is timed.
    const QUrl url(QStringLiteral("https://templates.test/list.tpl"));
    TemplateEngine engine;
    PrintContext context(1);
    TemplateResource resource(url);
    // The template reads only the array length and the first line's length, so a correct run
    // yields "1024:1000" followed by a newline.
    resource.setData("<%= _data.lines.length %>:<%= _data.lines[0].text.length %>");
    engine.loadTemplate(&resource);
    QJsonArray lines;
    // 1024 lines of 1000 characters each, one letter cycling a to z, are 1,024,000 characters of
    // text.
    for (int i = 0; i < 1024; ++i)
        lines.append(QJsonObject{{"n", i}, {"text", QString(1000, QLatin1Char('a' + i % 26))}});
    const QJsonObject data{{"lines", lines}};
    for (auto _ : state) {
        // A new content each round, so handing the data to the script engine is paid every time.
        DataContent content(url, data);
        const FinishedRun run = finishedRun(engine, &content, context);
        if (run.markup != QLatin1String("1024:1000\n")) {
            state.SkipWithError(qPrintable(run.error.error().detail()));
            return;
        }
    }
}

} // namespace

// The argument is the number of contents run per compiled template.
BENCHMARK(BM_CompileAndEvaluate)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeData)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
