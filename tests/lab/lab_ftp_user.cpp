// The login database of the lab's vsftpd, made by scripts/lab:
//   lab_ftp_user BASE USER PASSWORD    writes BASE.db for pam_userdb
// Written with the test fixture's code, so that the lab and the unit tests log in the same way.

#include "peers/vsftpd_fixture.h"

#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: lab_ftp_user BASE USER PASSWORD\n", stderr);
        return 2;
    }
    const QString error = ftptest::writeUserDatabase(QFile::decodeName(argv[1]), argv[2], argv[3]);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "lab_ftp_user: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
