#include "stageoption.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

StageRequest stageRequestFromCommandLine()
{
    QCommandLineParser parser;
    const QCommandLineOption stage(u"stage"_s, u"スピーカー表示を開く（SCREEN: 画面の名前か番号）"_s, u"SCREEN"_s);
    parser.addOption(stage);
    // The screen is optional, which the parser does not know: a bare
    // --stage is read as one with an empty screen.
    QStringList arguments = QCoreApplication::arguments();
    for (QString& argument : arguments)
        if (argument == u"--stage" || argument == u"-stage")
            argument = u"--stage="_s;
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "kelna: %s\n", qPrintable(parser.errorText()));
        std::exit(2);
    }
    return {parser.isSet(stage), parser.value(stage)};
}
