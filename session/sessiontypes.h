#pragma once
// The states a session goes through and the ways an account signs in: what
// the window shows and the command line reports.

// Logged out; listing the labels; logged in (labels listed); a run going
// on; a run asked to stop.
enum class SessionState { LoggedOut, LoggingIn, LoggedIn, Extracting, Stopping };

// How the account logs in: the app password, or browser sign-in (offered
// for the providers that have it).
enum class SignInWay { AppPassword, Browser };

// Where a browser sign-in stands while a login or a run waits for its token:
// nothing going on, a token being fetched (from memory, by a refresh, or a
// sign-in starting), or the browser awaited (shown, with a way to cancel).
enum class SignInStep { None, Requesting, Browser };
