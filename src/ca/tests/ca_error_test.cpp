#include <gtest/gtest.h>

#include <cerrno>

#include "ca/ca_error.hpp"

using fennox::AppError;
using namespace fennox::ca;

TEST(CaError, DisplayDebugAndSiteOperationForms) {
    struct Case {
        CaError error;
        std::string message;
        std::string debug;
    };
    const Case cases[] = {
        {CaError::io("/d/ca/rootCA.pem", EACCES), "io: /d/ca/rootCA.pem: Permission denied (os error 13)",
         R"x(Io("/d/ca/rootCA.pem: Permission denied (os error 13)"))x"},
        {CaError::gen("invalid DNS name"), "certificate generation failed: invalid DNS name", R"x(Gen("invalid DNS name"))x"},
        {CaError::trust("refused"), "trust install failed: refused", R"x(Trust("refused"))x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug(), c.debug);
        AppError app = to_app_error(c.error);
        EXPECT_EQ(app.kind(), AppError::Kind::Tls);
        EXPECT_EQ(app.message(), "tls: " + c.message);
    }
}

TEST(CaError, GeneratorFailureCarriesOpensslText) {
    // Nothing queued: the description alone.
    EXPECT_EQ(CaError::from_generation("signing").message(), "certificate generation failed: signing");
}
