// The reading of `pkgutil --check-signature` output before a package is installed as root.
//
// Input: one byte for the exit status, then the output.

#include "app/services/tailscale_service.h"

#include "fuzz_support.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString team = QStringLiteral("W5364U7YZB");
    fuzz::Input input(data, size);
    const int exitCode = input.byte() % 3;
    const QString output = QString::fromUtf8(input.rest());

    const auto parsed = detail::parsePkgutilSignature(output);
    const auto problem = detail::pkgutilSignatureProblem(exitCode, output, team);
    FUZZ_CHECK(detail::pkgutilSignatureProblem(exitCode, output, team) == problem);
    // Accepted only when the tool succeeded, its output has pkgutil's form, and the signer is a
    // Developer ID Installer certificate that names the team.
    if (!problem) {
        FUZZ_CHECK(exitCode == 0);
        FUZZ_CHECK(parsed.has_value());
        FUZZ_CHECK(parsed->signer.startsWith(QLatin1String("Developer ID Installer: ")));
        FUZZ_CHECK(parsed->signer.endsWith(QLatin1String("(") + team + QLatin1String(")")));
    } else {
        FUZZ_CHECK(!problem->isEmpty());
    }
    // A verdict for one team never holds for another.
    if (!problem)
        FUZZ_CHECK(detail::pkgutilSignatureProblem(exitCode, output, QStringLiteral("OTHERTEAM1")).has_value());
    return 0;
}
