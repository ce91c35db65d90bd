// A scripted Quorvel cloud service on this machine for browser tests of the real core (start the
// core with QUORVEL_API_BASE: cloud.origin): the device sign-in, the account report and the
// device revoke. Every request is recorded; polls answer `cloud.poll` as it is when they come.
//
//   const cloud = await startCloudService({ userCode: "QRVL-2718", page: PAGE, token: TOKEN, report: REPORT });
//   cloud.approve();  // the next poll hands out the token
import { createServer } from "node:http";

export async function startCloudService({ userCode, page, token, report }) {
  const requests = [];
  const cloud = {
    requests,
    poll: { status: "pending" },
    approve: () => (cloud.poll = { status: "approved", access_token: token }),
  };
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const authorization = request.headers.authorization ?? null;
      requests.push({ method: request.method, url: request.url, authorization, body });
      const reply = (status, value) => {
        response.writeHead(status, { "Content-Type": "application/json" });
        response.end(JSON.stringify(value));
      };
      const route = `${request.method} ${request.url}`;
      if (route === "POST /v1/device/start") {
        reply(200, { device_code: `dc-${userCode}`, user_code: userCode, verification_uri_complete: page, expires_in: 600, interval: 2 });
      } else if (route === "POST /v1/device/token") {
        reply(200, cloud.poll);
      } else if (route === "GET /v1/me") {
        if (authorization === `Bearer ${token}`) reply(200, report);
        else reply(401, { error: "unauthenticated" });
      } else if (route === "POST /v1/devices/revoke") {
        reply(200, {});
      } else {
        reply(404, { error: "not_found" });
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  cloud.origin = `http://127.0.0.1:${server.address().port}`;
  cloud.close = () => new Promise((resolve) => server.close(resolve));
  return cloud;
}
