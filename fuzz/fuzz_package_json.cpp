// A project's package.json: read from disk, parsed, named and classified as a scan does. The
// input is written to the package.json of one temporary folder per process.
#include "Core/ProjectDetector.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const QTemporaryDir &projectFolder()
{
    static const QTemporaryDir folder;
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QTemporaryDir &folder = projectFolder();
    if (!folder.isValid())
        std::abort();
    QFile file(folder.filePath(QStringLiteral("package.json")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    file.close();

    (void)ProjectDetector::detect(QStringLiteral("node"), folder.path());
    return 0;
}
