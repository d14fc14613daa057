/*
 * Checks that the three errno-carrying exception types keep the errno they are built with and the
 * matching ErrnoText. It also checks that they are separate types, so a catch of one lets a throw
 * of another pass. A catch of the CErrnoException base still takes a CWinsockBaseException.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "foundation/ErrnoException.h"
#include "foundation/FileWrapper.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/net/WinsockBase.h"
#include "platform/SystemError.h"

namespace {

// What a catch of Caught makes of a throw of Thrown: the text, or "" when it passes by.
template <class Caught, class Thrown>
std::string CaughtText(const Thrown& thrown) {
    // The inner catch takes only a Caught. Any other std::exception falls through to the outer
    // catch and gives an empty string, which the tests read as "passed by".
    try {
        try {
            throw thrown;
        } catch (const Caught& error) {
            return error.what();
        }
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

TEST(ErrnoException, EachNameCarriesItsErrnoAndItsText) {
    EXPECT_EQ(CFileWrapperException(ENOSPC).GetErrorCode(), ENOSPC);
    EXPECT_EQ(CFileWrapperException(ENOSPC).GetErrorMessage(), ErrnoText(ENOSPC));
    // With errno 0 there is no system text, so what() is expected to give this fixed short-write
    // message rather than ErrnoText(0).
    EXPECT_EQ(std::string(CFileWrapperException(0).what()), "Not every byte could be written");
    EXPECT_EQ(CBlockingSocketException(EPIPE).GetErrorCode(), EPIPE);
    EXPECT_EQ(std::string(CBlockingSocketException(EPIPE).what()), ErrnoText(EPIPE));
    EXPECT_EQ(std::string(CWinsockBaseException(ECONNRESET).what()), ErrnoText(ECONNRESET));
}

TEST(ErrnoException, ACatchOfOneNameLetsTheOthersPass) {
    const std::string text = ErrnoText(EIO);
    EXPECT_EQ(CaughtText<CFileWrapperException>(CFileWrapperException(EIO)), text);
    EXPECT_EQ(CaughtText<CFileWrapperException>(CBlockingSocketException(EIO)), "");
    EXPECT_EQ(CaughtText<CBlockingSocketException>(CWinsockBaseException(EIO)), "");
    EXPECT_EQ(CaughtText<CWinsockBaseException>(CFileWrapperException(EIO)), "");
    // The one catch expected to cross types is the CErrnoException base, which takes a
    // CWinsockBaseException with the same text.
    EXPECT_EQ(CaughtText<CErrnoException>(CWinsockBaseException(EIO)), text);
}
