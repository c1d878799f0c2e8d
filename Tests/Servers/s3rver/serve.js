'use strict';
// Runs s3rver for Tests/Servers/s3rver/start in the foreground:
//
//   node --openssl-legacy-provider serve.js <install folder> <port, 0 for any> <data folder> <credentials file>
//
// The credentials file holds two lines, the access key and the secret. Only that pair is
// accepted: the package's built-in account key is revoked, and a request without a signature
// is refused as real storage refuses it for a private bucket (s3rver itself lets it through,
// which would hide a client that does not sign). Prints "listening on <port>" when
// the port is bound; exits 3 when the port is taken, 1 on any other failure.

const fs = require('fs');
const path = require('path');

const [installDir, portText, dataDir, credentialsFile] = process.argv.slice(2);
if (!installDir || !portText || !dataDir || !credentialsFile) {
    console.error('usage: serve.js <install folder> <port> <data folder> <credentials file>');
    process.exit(2);
}

const packageDir = path.join(installDir, 'node_modules', '@20minutes', 's3rver');
const S3rver = require(path.join(packageDir, 'lib', 's3rver.js'));
const AWSAccount = require(path.join(packageDir, 'lib', 'models', 'account.js'));
const objectController = require(path.join(packageDir, 'lib', 'controllers', 'object.js'));

const [accessKey, secretKey] = fs.readFileSync(credentialsFile, 'utf8').split('\n');
if (!accessKey || !secretKey) {
    console.error(`serve.js: ${credentialsFile} must hold the access key and the secret`);
    process.exit(1);
}
for (const key of [...AWSAccount.registry.keys()]) {
    AWSAccount.registry.get(key).revokeAccessKey(key);
}
AWSAccount.DUMMY_ACCOUNT.createKeyPair(accessKey, secretKey);

// s3rver reads x-amz-copy-source with decodeURI, which leaves escapes of reserved characters
// ("%2B" for "+", "%3D", "%26" …) in the source key, while S3 decodes the header fully. The
// routes call the controller through its module at request time, after the signature was
// checked over the header as sent; the rewritten value decodes to the whole key.
const putObjectCopy = objectController.putObjectCopy;
objectController.putObjectCopy = (ctx) => {
    const source = ctx.headers['x-amz-copy-source'];
    try {
        ctx.headers['x-amz-copy-source'] = encodeURI(decodeURIComponent(source));
    } catch {
        // Malformed escapes: left to s3rver to refuse.
    }
    return putObjectCopy(ctx);
};

fs.mkdirSync(dataDir, { recursive: true });
const server = new S3rver({
    address: '127.0.0.1',
    port: Number(portText),
    directory: dataDir,
    silent: false,
    vhostBuckets: false,
    allowMismatchedSignatures: false,
});

// Ahead of everything s3rver registered; Koa composes its middleware when the server starts.
server.middleware.unshift(async (ctx, next) => {
    if (ctx.get('authorization') || 'X-Amz-Algorithm' in ctx.query || 'Signature' in ctx.query) {
        return next();
    }
    ctx.status = 403;
    ctx.type = 'application/xml';
    ctx.body = '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>AccessDenied</Code>' +
        '<Message>Access Denied</Message></Error>';
});

server.run().then(
    (address) => console.log(`listening on ${address.port}`),
    (error) => {
        console.error(`serve.js: ${error.message}`);
        process.exit(error.code === 'EADDRINUSE' ? 3 : 1);
    },
);

const stop = () => {
    server.close().finally(() => process.exit(0));
    setTimeout(() => process.exit(0), 2000).unref();
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
