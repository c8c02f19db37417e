// The curve operations the visitor page needs, from an audited library.
import * as secp from '@noble/secp256k1';

export const randomPrivateKey = () => secp.utils.randomPrivateKey();
export const isValidPrivateKey = (key) => secp.utils.isValidPrivateKey(key);
// 65-byte uncompressed public key of a 32-byte private key.
export const publicKey = (privateKey) => secp.getPublicKey(privateKey, false);
// The whole shared point 0x04 || X || Y.
export const sharedPoint = (privateKey, peerPublicKey) =>
  secp.getSharedSecret(privateKey, peerPublicKey, false);
