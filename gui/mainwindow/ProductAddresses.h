#pragma once
// The product's addresses: its home page, its forum and the mail address for feedback (the
// About box), and the mail address that reports of unexpected errors go to. The one place
// they are set.

inline constexpr char kHomePageAddress[] = "https://www.vintrell.example/";
inline constexpr char kForumAddress[] = "https://forum.vintrell.example/";
inline constexpr char kFeedbackMailAddress[] = "feedback@vintrell.example";
inline constexpr char kSupportMailAddress[] = "support@vintrell.example";
