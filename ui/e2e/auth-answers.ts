// Answers of the unit authentication commands in the exact forms the back end writes
// them: the sign-in result with its keys in declared order, and the {code, message}
// rejection.

export const signedIn = (username: string, roles: string[], mustChangePassword = false) => ({
  status: 'ok',
  username,
  roles,
  mustChangePassword,
});

export const twoFactorRequired = (challengeToken: string) => ({
  status: '2fa_required',
  challengeToken,
  roles: [],
  mustChangePassword: false,
});

export const authError = (code: string, message: string) => ({ code, message });
