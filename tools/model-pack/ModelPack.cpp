// Seals a GGUF model into the program's encrypted model container (scheme 0).
//
//   tq_model_pack <in.gguf> <out.tqm> --key-file <file>
//
// The key is the first line of the key file (without surrounding white space); it is never taken from the command line,
// where other users could read it in the process list.

#include <cstdio>
#include <exception>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include "ModelKit/EncryptedModelFile.h"

using namespace TessalineQuillmere;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5 || args[3] != QLatin1String("--key-file")) {
        std::fprintf(stderr, "usage: tq_model_pack <in.gguf> <out.tqm> --key-file <file>\n");
        return 2;
    }
    QFile keyFile(args[4]);
    if (!keyFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read the key file\n");
        return 1;
    }
    const QString key = QString::fromUtf8(keyFile.readLine()).trimmed();
    try {
        ModelKit::EncryptModelFile(args[1], args[2], key);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
