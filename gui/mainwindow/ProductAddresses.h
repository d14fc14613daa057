#pragma once
// The product's addresses shown by the About box: its home page, its forum and the mail
// address for feedback. The one place they are set.

inline constexpr char kHomePageAddress[] = "https://www.vintrell.example/";
inline constexpr char kForumAddress[] = "https://forum.vintrell.example/";
inline constexpr char kFeedbackMailAddress[] = "feedback@vintrell.example";
