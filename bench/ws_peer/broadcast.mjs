// A minimal broadcast server on the ws library: every text message a client
// sends goes to every other client, as it is. The peer wgserver's page path
// is measured beside (bench/page_peers.py).
//
//   node broadcast.mjs PORT    listens on 127.0.0.1:PORT; prints "listening PORT"
import { WebSocketServer, WebSocket } from "ws";

const port = Number(process.argv[2] || 0);
// No compression, as wgserver sends none; no size limit past the load's own.
const server = new WebSocketServer({ host: "127.0.0.1", port, perMessageDeflate: false, clientTracking: true });

server.on("connection", (socket) => {
  socket.on("message", (data, isBinary) => {
    for (const client of server.clients) {
      if (client !== socket && client.readyState === WebSocket.OPEN) client.send(data, { binary: isBinary });
    }
  });
  socket.on("error", () => {});
});

server.on("listening", () => console.log("listening " + server.address().port));
